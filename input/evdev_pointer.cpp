// input_ops.h comes before the kernel headers, whose KEY_UP macro would break its enum.
#include "input/input_ops.h"
#include "input/evdev_pointer.h"
#include <linux/input-event-codes.h>
#include <time.h>

size_t evdev_buttons(uint32_t flags, int32_t data, evdev_button_t out[EVDEV_MAX_BUTTONS]) {
  struct {
    uint32_t down_flag, up_flag;
    uint16_t code;
  } const buttons[] = {
      {MOUSE_LEFT_DOWN, MOUSE_LEFT_UP, BTN_LEFT},
      {MOUSE_RIGHT_DOWN, MOUSE_RIGHT_UP, BTN_RIGHT},
      {MOUSE_MIDDLE_DOWN, MOUSE_MIDDLE_UP, BTN_MIDDLE},
      {MOUSE_X_DOWN, MOUSE_X_UP, (uint16_t)(data == 2 ? BTN_EXTRA : BTN_SIDE)},
  };
  size_t n = 0;
  for (auto& b : buttons) {
    if (flags & b.down_flag) out[n++] = {b.code, true};
    if (flags & b.up_flag) out[n++] = {b.code, false};
  }
  return n;
}

int32_t wheel_notches(int32_t* rest, int32_t data) {
  // A turn the other way discards what was left of a notch, so that a whole notch back
  // is never eaten by a part of one forward.
  if ((*rest > 0 && data < 0) || (*rest < 0 && data > 0)) *rest = 0;
  int64_t total = (int64_t)*rest + data;
  int64_t notches = total / WHEEL_UNIT;
  *rest = (int32_t)(total % WHEEL_UNIT);
  return (int32_t)notches;  // |total| < 2^32, so the notches fit
}

uint32_t input_time_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}
