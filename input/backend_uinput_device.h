// The uinput backend's devices and their event stream, over a record of the two system
// calls they need so that the exact ioctls and events can be checked without a kernel.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include "input/input_state.h"

struct uinput_io_t {
  void* ctx;
  int (*ioctl)(void* ctx, int fd, unsigned long request, const void* arg);  // 0, or the errno
  // Writes all n bytes in one call (the kernel takes one write whole); 0, or the errno.
  int (*write)(void* ctx, int fd, const void* bytes, size_t n);
};

// The system calls themselves.
extern const uinput_io_t uinput_io_system;

enum uinput_kind_t { UINPUT_MOUSE, UINPUT_KEYBOARD };

// Declares the device's events and creates it on an open /dev/uinput descriptor:
// the mouse has the five buttons, relative motion and both wheels in notches and in
// 120ths; the keyboard has the key codes 1 to 248. 0, or the errno of the failed call.
int uinput_device_create(const uinput_io_t* io, int fd, uinput_kind_t kind);

// One mouse event of the desktop interface: motion and both wheels in one report,
// then each button change in a report of its own, so that a press and its release are
// never folded into one report. Absolute motion cannot be expressed (-1, nothing sent).
int uinput_send_mouse(const uinput_io_t* io, int fd, input_state_t* st, uint32_t flags, int32_t dx, int32_t dy,
                      int32_t data);

// One key press or release by evdev code, in a report of its own.
int uinput_send_key(const uinput_io_t* io, int fd, uint16_t code, bool down);
