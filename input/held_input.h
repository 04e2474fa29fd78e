// The buttons and keys a connection pressed and has not released, and their release
// when the connection closes and when the program ends, so that a dropped phone never
// leaves a button or a modifier down on the desktop.
#pragma once
#include <stddef.h>
#include "input/input_state.h"
#include "input/keys.h"

// Excludes the other users of one task's input state for as long as it lives. The
// reader holds it for each message; the release at exit takes it from another thread.
struct input_hold_t {
  input_state_t* st;
  bool taken;
  // Waits up to wait_ms for a holder on another thread; taken says whether it came.
  input_hold_t(input_state_t* state, uint32_t wait_ms);
  ~input_hold_t();
};

// The button bit of a mouse-event flag (down or up), 0 for other flags.
uint8_t held_button_of(uint32_t mouse_flag);
void held_button_pressed(input_state_t* st, uint32_t mouse_flag);
void held_button_released(input_state_t* st, uint32_t mouse_flag);

bool held_key(const input_state_t* st, key_id_t key);
// false when the record is full: the caller must not press the key then.
bool held_key_add(input_state_t* st, key_id_t key);
void held_key_remove(input_state_t* st, key_id_t key);

// Releases, through the current backend, every key (last pressed first) and button the
// state records, and clears the record. The caller holds the state.
void release_held(input_state_t* st);

// The connection of this state has closed: releases what it held.
void release_held_at_close(input_state_t* st);

// True once input_release_at_exit has begun: no message injects anything after that.
bool input_stopped();

// At exit: stops all injection, releases what every task still holds (a message under
// way gets a short, shared grace to finish), then closes the backend.
void input_release_at_exit(input_state_t* (*state_at)(void* ctx, size_t i), void* ctx, size_t count);
