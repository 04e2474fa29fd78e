// The choice of the input backend at start: by name, or the first one that can be
// opened among those that suit the session (Windows, X11 or Wayland).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "input/input_ops.h"

enum : uint8_t {
  INPUT_AUTO_X11 = 0x1,      // tried by default outside a Wayland session
  INPUT_AUTO_WAYLAND = 0x2,  // tried by default in a Wayland session (WAYLAND_DISPLAY set)
};

struct input_way_t {
  const char* name;
  const input_ops_t* ops;
  int (*open)(const char** why);  // null: always usable
  uint8_t sessions;               // INPUT_AUTO_* where the default choice tries it, in table order
  const char* what;               // what it injects into, for the console lines
};

// The ways this build knows, in the order the default choice tries them.
extern const input_way_t input_ways[];
extern const size_t input_way_count;

// "win32, x11, ..., log or discard", for usage lines and errors.
const char* input_way_names();
// "win32|x11|...|discard", the value of --input in the usage text.
const char* input_way_choices();
bool input_way_known(const char* name);

// input_choose over a given table and session: the seam the tests use.
int input_choose_among(const input_way_t* ways, size_t n, const char* name, bool wayland_session);
