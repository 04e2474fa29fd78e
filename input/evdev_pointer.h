// The desktop interface's mouse flags and wheel units in the terms of Linux input
// devices, shared by the backends that speak them (wlr, uinput, portal): evdev button
// codes and whole wheel notches.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct evdev_button_t {
  uint16_t code;  // BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE or BTN_EXTRA
  bool down;
};

enum : size_t { EVDEV_MAX_BUTTONS = 8 };

// The button changes a mouse event's flags ask for, in the order left, right, middle,
// extended, each press before its release. The extended button is the back button
// (BTN_SIDE) unless the data word names the second one (2: BTN_EXTRA).
size_t evdev_buttons(uint32_t flags, int32_t data, evdev_button_t out[EVDEV_MAX_BUTTONS]);

// Adds a wheel amount in 120ths of a notch to the carried rest and takes out the whole
// notches, in the direction of the sum; the rest keeps the sign of the sum. A rest of
// the other direction is dropped first.
int32_t wheel_notches(int32_t* rest, int32_t data);

// Milliseconds of a steady clock, for the timestamps of input events.
uint32_t input_time_ms();
