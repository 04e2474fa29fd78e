/*
 * Gives a task its starting state: nothing held or carried over, multipliers equal to the
 * divisors, Ctrl for zoom.
 */
#include "input/input_state.h"

void input_state_t::init() {
  hwnd_last = 0;
  div_h = 64;
  div_v = 64;
  mul_h = 64;
  mul_v = 64;
  acc_h = 0;
  acc_v = 0;
  threshold_h = 0;
  threshold_v = 0;
  no_focus = 0;
  vk_hscroll = 0;
  vk_zoom = VK_CONTROL_KEY;
  backend.wheel_rest_v = 0;
  backend.wheel_rest_h = 0;
  held = {};
  busy.store(false);
}
