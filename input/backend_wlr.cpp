// Injects into a wlroots-based Wayland compositor through its virtual pointer and
// virtual keyboard protocols; no permission is needed. One connection serves every
// task: requests are sent under one lock so that the frames of two tasks do not mix,
// and one thread reads the compositor's events so that a lost connection is noticed
// and reported once. Wayland lets no client read the cursor or find the window under
// it, so this backend answers none of those queries.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <atomic>
#include <mutex>
#include <thread>
#include "input/backend_wlr_requests.h"
#include "input/evdev_pointer.h"
#include "input/backend_wlr.h"
#include "input/stub_ops.h"
#include "platform/output.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

std::mutex lock;  // the requests, the keyboard model and the open state
wl_display* display = nullptr;
wl_registry* registry = nullptr;
wl_seat* seat = nullptr;
zwlr_virtual_pointer_manager_v1* pointer_manager = nullptr;
zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
zwlr_virtual_pointer_v1* pointer = nullptr;
zwp_virtual_keyboard_v1* keyboard = nullptr;
wlr_keyboard_model_t keyboard_model;
std::atomic<bool> lost{false};

void on_global(void*, wl_registry* reg, uint32_t name, const char* interface, uint32_t) {
  if (!seat && strcmp(interface, wl_seat_interface.name) == 0)
    seat = (wl_seat*)wl_registry_bind(reg, name, &wl_seat_interface, 1);
  else if (!pointer_manager && strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    pointer_manager = (zwlr_virtual_pointer_manager_v1*)wl_registry_bind(
        reg, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (!keyboard_manager && strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    keyboard_manager = (zwp_virtual_keyboard_manager_v1*)wl_registry_bind(
        reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

// The sink of the encoder: the real protocol requests.
void rq_motion(void*, uint32_t time, int32_t dx, int32_t dy) { zwlr_virtual_pointer_v1_motion(pointer, time, dx, dy); }
void rq_motion_absolute(void*, uint32_t time, uint32_t x, uint32_t y, uint32_t xe, uint32_t ye) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer, time, x, y, xe, ye);
}
void rq_button(void*, uint32_t time, uint32_t button, uint32_t state) {
  zwlr_virtual_pointer_v1_button(pointer, time, button, state);
}
void rq_axis_source(void*, uint32_t source) { zwlr_virtual_pointer_v1_axis_source(pointer, source); }
void rq_axis(void*, uint32_t time, uint32_t axis, int32_t value) {
  zwlr_virtual_pointer_v1_axis(pointer, time, axis, value);
}
void rq_axis_discrete(void*, uint32_t time, uint32_t axis, int32_t value, int32_t discrete) {
  zwlr_virtual_pointer_v1_axis_discrete(pointer, time, axis, value, discrete);
}
void rq_frame(void*) { zwlr_virtual_pointer_v1_frame(pointer); }
void rq_key(void*, uint32_t time, uint32_t key, uint32_t state) { zwp_virtual_keyboard_v1_key(keyboard, time, key, state); }
void rq_modifiers(void*, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, latched, locked, group);
}

const wlr_requests_t requests = {nullptr,  rq_motion, rq_motion_absolute, rq_button, rq_axis_source, rq_axis,
                                 rq_axis_discrete, rq_frame, rq_key, rq_modifiers};

// Hands the keymap to the compositor in a sealed memory file, as wl_keyboard does.
int upload_keymap() {
  char* text = keyboard_model.keymap_text();
  if (!text) return -1;
  size_t size = strlen(text) + 1;
  int fd = memfd_create("swipehost-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  int rc = -1;
  if (fd >= 0) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, text + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += (size_t)n;
    }
    if (done == size) {
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
      zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
      rc = 0;
    }
    close(fd);  // the request carries its own copy of the descriptor
  }
  free(text);
  return rc;
}

void read_events() {
  while (wl_display_dispatch(display) >= 0) {
  }
  lost = true;
  int protocol_error = wl_display_get_error(display);
  out_wprintf(L"!! input: the Wayland compositor ended the connection (" FMT_HS L"); input is no longer injected\n",
              strerror(protocol_error ? protocol_error : EPIPE));
}

bool usable() { return display && pointer && !lost; }

int mouse_event(input_state_t* st, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  std::lock_guard<std::mutex> hold(lock);
  if (!usable()) return -1;
  int rc = wlr_encode_mouse(&requests, st, input_time_ms(), flags, dx, dy, data);
  wl_display_flush(display);
  return rc;
}

int send_key(key_id_t key, bool down) {
  const key_row_t* row = key_row(key);
  std::lock_guard<std::mutex> hold(lock);
  if (!usable() || !keyboard || !row || !row->evdev) return -1;
  keyboard_model.key(&requests, input_time_ms(), row->evdev, down);
  wl_display_flush(display);
  return 0;
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) { return send_key(key_of_profile_vk(vk), !(flags & KEY_UP)); }

int named_key_event(input_state_t*, key_id_t key, uint32_t flags) { return send_key(key, !(flags & KEY_UP)); }

int type_code_point(input_state_t*, uint32_t code_point) {
  std::lock_guard<std::mutex> hold(lock);
  if (!usable() || !keyboard) return -1;
  int rc = keyboard_model.type(&requests, input_time_ms(), code_point, upload_keymap);
  wl_display_flush(display);
  return rc;
}

uint32_t keyboard_support(input_state_t*) {
  std::lock_guard<std::mutex> hold(lock);
  return keyboard ? KEYBOARD_KEYS | KEYBOARD_TEXT : 0;
}

// At exit: the compositor removes the devices at once instead of when the connection
// ends. The connection itself stays, as the reading thread still uses it.
void close_backend() {
  std::lock_guard<std::mutex> hold(lock);
  if (!display || lost) return;
  if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
  if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
  pointer = nullptr;
  keyboard = nullptr;
  wl_display_flush(display);
}

// Gives back every object before the connection, as a failed open leaves them.
void disconnect() {
  if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
  if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
  if (keyboard_manager) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager);
  if (pointer_manager) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager);
  if (seat) wl_seat_destroy(seat);
  if (registry) wl_registry_destroy(registry);
  if (display) wl_display_disconnect(display);
  display = nullptr;
  registry = nullptr;
  seat = nullptr;
  pointer_manager = nullptr;
  keyboard_manager = nullptr;
  pointer = nullptr;
  keyboard = nullptr;
  keyboard_model.close();
}

}  // namespace

const input_ops_t input_ops_wlr = {
    "wlr",
    mouse_event,
    key_event,
    INPUT_OPS_BLIND_ROWS,
    named_key_event,
    type_code_point,
    keyboard_support,
    close_backend,
    INPUT_QUERY_CURSOR | INPUT_QUERY_WINDOWS,
};

int input_wlr_open(const char** why) {
  std::lock_guard<std::mutex> hold(lock);
  if (display) return 0;
  const char* name = getenv("WAYLAND_DISPLAY");
  if (!name || !*name) {
    *why = "WAYLAND_DISPLAY not set";
    return -1;
  }
  display = wl_display_connect(nullptr);
  if (!display) {
    *why = "the Wayland display named by WAYLAND_DISPLAY cannot be reached";
    return -1;
  }
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  if (wl_display_roundtrip(display) < 0) {
    disconnect();
    *why = "the Wayland compositor did not answer";
    return -1;
  }
  if (!pointer_manager) {
    disconnect();
    *why = "the compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1)";
    return -1;
  }
  pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
  // The keyboard is optional: without it, or without a keymap, only the pointer works.
  if (keyboard_manager && seat) {
    if (keyboard_model.open() == 0) {
      keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
      if (upload_keymap() != 0) {
        zwp_virtual_keyboard_v1_destroy(keyboard);
        keyboard = nullptr;
      }
    }
    if (!keyboard) out_wprintf(L"!! input: wlr: no XKB keymap could be built (xkb-data missing?); keys are not sent\n");
  } else {
    out_wprintf(L"!! input: wlr: the compositor offers no virtual keyboard; keys are not sent\n");
  }
  // The compositor has made its new devices once it has answered.
  if (wl_display_roundtrip(display) < 0) {
    disconnect();
    *why = "the compositor refused the virtual devices";
    return -1;
  }
  std::thread(read_events).detach();
  return 0;
}
