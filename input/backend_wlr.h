// The wlroots Wayland backend (sway, Hyprland, river, labwc, ...).
#pragma once
#include "input/input_ops.h"

extern const input_ops_t input_ops_wlr;  // usable once input_wlr_open has succeeded

// Connects to the compositor named by WAYLAND_DISPLAY and makes a virtual pointer and,
// where offered, a virtual keyboard. 0 on success; otherwise -1 with *why set.
int input_wlr_open(const char** why);
