#include "input/backend_portal_calls.h"
#include "input/evdev_pointer.h"
#include "input/input_ops.h"

namespace {

const uint32_t KNOWN_FLAGS = MOUSE_MOVE | MOUSE_LEFT_DOWN | MOUSE_LEFT_UP | MOUSE_RIGHT_DOWN | MOUSE_RIGHT_UP |
                             MOUSE_MIDDLE_DOWN | MOUSE_MIDDLE_UP | MOUSE_X_DOWN | MOUSE_X_UP | MOUSE_WHEEL |
                             MOUSE_HWHEEL;

// sign turns the desktop interface's direction into the portal's: vertical amounts
// count up there and down here.
int wheel(const portal_calls_t* c, uint32_t axis, int32_t data, int sign) {
  if (data == 0) return 0;
  if (data % (int32_t)WHEEL_UNIT == 0) return c->pointer_axis_discrete(c->ctx, axis, sign * (data / (int32_t)WHEEL_UNIT));
  double length = sign * (double)data * PORTAL_NOTCH_LENGTH / WHEEL_UNIT;
  return axis == 0 ? c->pointer_axis(c->ctx, 0, length) : c->pointer_axis(c->ctx, length, 0);
}

}  // namespace

int portal_encode_mouse(const portal_calls_t* c, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  if ((flags & ~KNOWN_FLAGS) || (flags & MOUSE_ABSOLUTE)) return -1;
  int rc = 0;
  if ((flags & MOUSE_MOVE) && (dx || dy)) rc = c->pointer_motion(c->ctx, dx, dy);
  evdev_button_t buttons[EVDEV_MAX_BUTTONS];
  size_t n = evdev_buttons(flags, data, buttons);
  for (size_t i = 0; i < n && rc == 0; i++) rc = c->pointer_button(c->ctx, buttons[i].code, buttons[i].down ? 1 : 0);
  if (rc == 0 && (flags & MOUSE_WHEEL)) rc = wheel(c, 0, data, -1);
  if (rc == 0 && (flags & MOUSE_HWHEEL)) rc = wheel(c, 1, data, 1);
  return rc;
}

int32_t portal_keysym_of(uint32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return (int32_t)cp;
  return (int32_t)(0x01000000u | cp);
}
