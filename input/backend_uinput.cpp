// Injects through two virtual devices of the kernel, a mouse and a keyboard made with
// /dev/uinput. They work under every compositor, under X and on the text console, but
// like any mouse they cannot tell where the cursor is or which window is under it.
// input_ops.h comes before the kernel headers, whose KEY_UP macro would break its enum.
#include "input/backend_uinput.h"
#include <errno.h>
#include <linux/uinput.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <mutex>
#include "input/backend_uinput_device.h"
#include "input/stub_ops.h"

namespace {

std::mutex open_lock;
int mouse_fd = -1;
int keyboard_fd = -1;

int mouse_event(input_state_t* st, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  if (mouse_fd < 0) return -1;
  return uinput_send_mouse(&uinput_io_system, mouse_fd, st, flags, dx, dy, data);
}

int send_key(key_id_t key, uint32_t flags) {
  const key_row_t* row = key_row(key);
  if (keyboard_fd < 0 || !row || !row->evdev) return -1;
  return uinput_send_key(&uinput_io_system, keyboard_fd, row->evdev, !(flags & KEY_UP));
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) { return send_key(key_of_profile_vk(vk), flags); }

int named_key_event(input_state_t*, key_id_t key, uint32_t flags) { return send_key(key, flags); }

// A key device sends positions, not characters: what a position types depends on the
// layout the desktop applies, which this backend cannot know. So there is no text.
uint32_t keyboard_support(input_state_t*) { return keyboard_fd >= 0 ? (uint32_t)KEYBOARD_KEYS : 0; }

void close_backend() {
  std::lock_guard<std::mutex> hold(open_lock);
  for (int* fd : {&mouse_fd, &keyboard_fd}) {
    if (*fd < 0) continue;
    uinput_io_system.ioctl(nullptr, *fd, UI_DEV_DESTROY, nullptr);
    close(*fd);
    *fd = -1;
  }
}

const char* open_failure(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "/dev/uinput is missing: load the kernel module with 'modprobe uinput'";
    case EACCES:
    case EPERM:
    case EROFS:
      return "no write access to /dev/uinput: install packaging/linux/70-swipehost-uinput.rules into "
             "/etc/udev/rules.d/ and log in again (see the README); it lets the logged-in user's programs "
             "make input devices";
    default:
      return "/dev/uinput cannot be opened";
  }
}

int create(const char* path, uinput_kind_t kind, int* fd_out, const char** why) {
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = open_failure(errno);
    return -1;
  }
  if (uinput_device_create(&uinput_io_system, fd, kind) != 0) {
    close(fd);
    *why = "the kernel refused to create the virtual device on /dev/uinput";
    return -1;
  }
  *fd_out = fd;
  return 0;
}

}  // namespace

const input_ops_t input_ops_uinput = {
    "uinput",
    mouse_event,
    key_event,
    INPUT_OPS_BLIND_ROWS,
    named_key_event,
    refuse_type_code_point,
    keyboard_support,
    close_backend,
    INPUT_QUERY_CURSOR | INPUT_QUERY_WINDOWS,
};

int input_uinput_open(const char** why) {
  std::lock_guard<std::mutex> hold(open_lock);
  if (mouse_fd >= 0) return 0;
  const char* path = getenv("SWIPEHOST_UINPUT_PATH");
  if (!path || !*path) path = "/dev/uinput";
  int mouse = -1, keyboard = -1;
  if (create(path, UINPUT_MOUSE, &mouse, why) != 0) return -1;
  if (create(path, UINPUT_KEYBOARD, &keyboard, why) != 0) {
    close(mouse);
    return -1;
  }
  // Closing a descriptor destroys its device: both stay open for the life of the process.
  keyboard_fd = keyboard;
  mouse_fd = mouse;
  return 0;
}
