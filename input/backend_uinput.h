// The uinput backend: a virtual mouse and keyboard made by the kernel, which every
// compositor, X server and the text console take as real devices.
#pragma once
#include "input/input_ops.h"

extern const input_ops_t input_ops_uinput;  // usable once input_uinput_open has succeeded

// Creates the virtual devices through /dev/uinput (SWIPEHOST_UINPUT_PATH overrides the
// path, for tests). 0 on success; otherwise -1 with *why set, saying what to do.
int input_uinput_open(const char** why);
