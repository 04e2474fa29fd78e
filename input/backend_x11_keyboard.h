// The keyboard of the x11 backend: named keys by keysym and text by the keysym of each
// character, through XTEST on the backend's one display connection.
#pragma once
#include <X11/Xlib.h>
#include "input/input_ops.h"

// The display the keyboard uses from now on; called once the display is open.
void x11_keyboard_attach(Display* display);

int x11_named_key_event(input_state_t* st, key_id_t key, uint32_t flags);
int x11_type_code_point(input_state_t* st, uint32_t code_point);
uint32_t x11_keyboard_support(input_state_t* st);
// Releases keys still down on borrowed keycodes and gives every borrowed keycode its
// empty mapping back.
void x11_keyboard_close();
