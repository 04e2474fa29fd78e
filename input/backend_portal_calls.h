// The portal backend in two layers: the encoding of the desktop interface's events
// into the RemoteDesktop portal's Notify* calls (this header, free of D-Bus so that it
// can be checked against a recording sink), and the session that makes the calls
// (backend_portal.cpp).
#pragma once
#include <stdint.h>
#include "input/input_state.h"

// One entry per Notify* method. Axes as the portal counts them: positive is down and
// right; axis 0 vertical, 1 horizontal. States 1 pressed, 0 released.
struct portal_calls_t {
  void* ctx;
  int (*pointer_motion)(void* ctx, double dx, double dy);
  int (*pointer_button)(void* ctx, int32_t evdev_button, uint32_t state);
  int (*pointer_axis)(void* ctx, double dx, double dy);  // smooth scrolling, with the finish flag
  int (*pointer_axis_discrete)(void* ctx, uint32_t axis, int32_t steps);
  int (*keyboard_keysym)(void* ctx, int32_t keysym, uint32_t state);
};

// The smooth-scroll length of one wheel notch (the desktops' step for a click).
const double PORTAL_NOTCH_LENGTH = 10.0;

// One mouse event: motion, then the buttons, then the wheels. A wheel amount of whole
// notches goes as discrete steps; any other amount as smooth scrolling of its length,
// so that parts of a notch are neither lost nor counted twice. Absolute motion needs a
// screen stream the backend does not have: -1, nothing sent. Otherwise 0, or the first
// failing call's result.
int portal_encode_mouse(const portal_calls_t* calls, uint32_t flags, int32_t dx, int32_t dy, int32_t data);

// The X keysym that stands for a Unicode code point: Latin-1 as itself, the rest in
// the keysym range for Unicode (0x01000000 + code point).
int32_t portal_keysym_of(uint32_t code_point);
