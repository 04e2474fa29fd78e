// The desktop input interface: synthetic mouse and keyboard events, the cursor, the
// screen's metrics and the windows under the cursor. One record of operations per
// backend, chosen at run time. Every operation takes the calling task's input state
// first, so a backend can keep per-task state there.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>
#include "input/input_state.h"
#include "input/keys.h"

// Mouse event flags; wheel data is in units of 120 per notch and absolute
// coordinates are normalised to 0..65535 over the primary screen.
enum : uint32_t {
  MOUSE_MOVE = 0x0001,
  MOUSE_LEFT_DOWN = 0x0002,
  MOUSE_LEFT_UP = 0x0004,
  MOUSE_RIGHT_DOWN = 0x0008,
  MOUSE_RIGHT_UP = 0x0010,
  MOUSE_MIDDLE_DOWN = 0x0020,
  MOUSE_MIDDLE_UP = 0x0040,
  MOUSE_X_DOWN = 0x0080,
  MOUSE_X_UP = 0x0100,
  MOUSE_WHEEL = 0x0800,
  MOUSE_HWHEEL = 0x1000,
  MOUSE_ABSOLUTE = 0x8000,
};
enum : uint32_t { WHEEL_UNIT = 120 };
enum : uint32_t { KEY_UP = 0x0002 };

// System metrics indices: the primary screen and the virtual screen over all monitors.
enum : int32_t {
  METRIC_PRIMARY_WIDTH = 0,
  METRIC_PRIMARY_HEIGHT = 1,
  METRIC_VIRTUAL_LEFT = 76,
  METRIC_VIRTUAL_TOP = 77,
  METRIC_VIRTUAL_WIDTH = 78,
  METRIC_VIRTUAL_HEIGHT = 79,
};

struct input_point_t {
  int32_t x;
  int32_t y;
};

enum : uint32_t { INPUT_PATH_UNITS = 512 };

// Groups of queries a backend may be unable to answer (Wayland lets no client read the
// cursor or look at other windows). The parser and the scroll engine do without them:
// motion is then relative, without edge wrap, and the wheel profile stays the default.
enum : uint32_t {
  INPUT_QUERY_CURSOR = 0x1,   // get_cursor_pos, set_cursor_pos, get_system_metrics
  INPUT_QUERY_WINDOWS = 0x2,  // window_from_point .. set_foreground_window
};

// What a backend's keyboard can do (keyboard_support).
enum : uint32_t {
  KEYBOARD_KEYS = 0x1,  // named keys by portable id (named_key_event)
  KEYBOARD_TEXT = 0x2,  // Unicode text (type_code_point); some characters may still be refused
};

struct input_ops_t {
  const char* name;
  // Injection. Results are 0, -1 or the platform's code; callers ignore them.
  int (*mouse_event)(input_state_t* st, uint32_t flags, int32_t dx, int32_t dy, int32_t data);
  int (*key_event)(input_state_t* st, uint8_t vk, uint32_t flags);
  // The cursor in virtual-screen pixels.
  int (*get_cursor_pos)(input_state_t* st, input_point_t* pt);
  int (*set_cursor_pos)(input_state_t* st, int32_t x, int32_t y);
  int32_t (*get_system_metrics)(input_state_t* st, int32_t index);
  // Windows: 0 when there is none.
  input_window_t (*window_from_point)(input_state_t* st, input_point_t pt);
  input_window_t (*root_ancestor)(input_state_t* st, input_window_t w);
  uint32_t (*window_process_id)(input_state_t* st, input_window_t w);  // 0 when unknown
  // Full path of the process's main image into cap units, always terminated; a
  // longer path is cut. 0 on success.
  int (*process_image_path)(input_state_t* st, uint32_t pid, wchar_t* path, size_t cap);
  input_window_t (*foreground_window)(input_state_t* st);
  int (*set_foreground_window)(input_state_t* st, input_window_t w);

  // Keyboard. A named key from input/keys.h pressed (flags 0) or released (KEY_UP); -1
  // when the backend has no way to send that key.
  int (*named_key_event)(input_state_t* st, key_id_t key, uint32_t flags);
  // Types one Unicode code point (pressed and released) so that the focused window
  // receives that very character, whatever the desktop's keyboard layout; -1 when it
  // cannot. Callers pass printable characters only: no C0/C1 controls, no surrogates.
  int (*type_code_point)(input_state_t* st, uint32_t code_point);
  // KEYBOARD_* bits; may depend on what the desktop offered when the backend opened.
  uint32_t (*keyboard_support)(input_state_t* st);
  // Gives back whatever the backend holds in the desktop (a borrowed keycode, a virtual
  // device, a session). Called once at exit, after every task's held keys and buttons
  // have been released and no task injects any more.
  void (*close)();
  uint32_t unanswered;  // INPUT_QUERY_* groups this backend cannot answer; 0 for none
};

// The backend the command parser injects through.
extern const input_ops_t* input_backend;

extern const input_ops_t input_ops_log;      // prints every injected operation
extern const input_ops_t input_ops_discard;  // does nothing
extern const input_ops_t input_ops_x11;      // usable once input_x11_open has succeeded
extern const input_ops_t input_ops_win32;    // the Windows desktop; usable once input_win32_open has succeeded

// Opens the shared X display. 0 on success; otherwise -1 with *why set to a short
// reason ("DISPLAY not set", ...).
int input_x11_open(const char** why);

// Opens the Windows desktop: 0 in a Windows build; otherwise -1 with *why set.
int input_win32_open(const char** why);

// Chooses input_backend by name ("x11", "wlr", "portal", "uinput", "log", ...; input/input_choose.h
// has the table), or with null the first way that suits the session: the Windows
// desktop in a Windows build; outside a Wayland session an X display; in a Wayland
// session wlr, then portal, then uinput. When none can be used, "log", saying on one line what
// was tried. Names the backend in use on the console. Returns 0, or 2 when the named
// backend is unknown or cannot be used.
int input_choose(const char* name);
