/* A Wayland client for the tests: one full-screen window that prints every pointer and
 * keyboard event it receives, one line each, on standard output (flushed per line):
 *   configured W H | ready       the window's size, and its first buffer is up
 *   capabilities N               the seat's devices (1 pointer, 2 keyboard)
 *   pointer-enter X Y | pointer-leave
 *   motion X Y                   surface coordinates, two decimals
 *   button CODE STATE            evdev code, 1 pressed / 0 released
 *   axis-source S | axis AXIS V | axis-discrete AXIS N | axis-stop AXIS | frame
 *   keyboard-enter | keyboard-leave | keymap SIZE
 *   key CODE STATE               evdev code
 *   char C                       after a press: the printable text the key gives under
 *                                the keymap and modifiers the compositor sent
 *   modifiers DEPRESSED LATCHED LOCKED GROUP
 * It runs until the compositor goes away. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#include "xdg-shell-client-protocol.h"

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct xdg_wm_base* wm_base;
static struct wl_surface* surface;
static struct xdg_toplevel* toplevel;
static struct wl_pointer* pointer;
static struct wl_keyboard* keyboard;
static int32_t width = 0, height = 0;
static int configured = 0;

static void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
}

static void pointer_enter(void* d, struct wl_pointer* p, uint32_t serial, struct wl_surface* s, wl_fixed_t x,
                          wl_fixed_t y) {
  wl_pointer_set_cursor(p, serial, NULL, 0, 0);
  say("pointer-enter %.2f %.2f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
static void pointer_leave(void* d, struct wl_pointer* p, uint32_t serial, struct wl_surface* s) {
  say("pointer-leave");
}
static void pointer_motion(void* d, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  say("motion %.2f %.2f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
static void pointer_button(void* d, struct wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                           uint32_t state) {
  say("button %u %u", button, state);
}
static void pointer_axis(void* d, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value) {
  say("axis %u %.2f", axis, wl_fixed_to_double(value));
}
static void pointer_frame(void* d, struct wl_pointer* p) { say("frame"); }
static void pointer_axis_source(void* d, struct wl_pointer* p, uint32_t source) { say("axis-source %u", source); }
static void pointer_axis_stop(void* d, struct wl_pointer* p, uint32_t time, uint32_t axis) {
  say("axis-stop %u", axis);
}
static void pointer_axis_discrete(void* d, struct wl_pointer* p, uint32_t axis, int32_t discrete) {
  say("axis-discrete %u %d", axis, discrete);
}
static const struct wl_pointer_listener pointer_listener = {
    .enter = pointer_enter,
    .leave = pointer_leave,
    .motion = pointer_motion,
    .button = pointer_button,
    .axis = pointer_axis,
    .frame = pointer_frame,
    .axis_source = pointer_axis_source,
    .axis_stop = pointer_axis_stop,
    .axis_discrete = pointer_axis_discrete,
};

static struct xkb_context* xkb;
static struct xkb_keymap* keymap;
static struct xkb_state* xkb_state;

static void keyboard_keymap(void* d, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) {
  char* text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) exit(1);
  if (xkb_state) xkb_state_unref(xkb_state);
  if (keymap) xkb_keymap_unref(keymap);
  keymap = xkb_keymap_new_from_string(xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_state = keymap ? xkb_state_new(keymap) : NULL;
  munmap(text, size);
  say("keymap %u", size);
}
static void keyboard_enter(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s,
                           struct wl_array* keys) {
  say("keyboard-enter");
}
static void keyboard_leave(void* d, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s) {
  say("keyboard-leave");
}
static void keyboard_key(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key,
                         uint32_t state) {
  say("key %u %u", key, state);
  char utf8[64];
  if (state && xkb_state && xkb_state_key_get_utf8(xkb_state, key + 8, utf8, sizeof utf8) > 0 &&
      (unsigned char)utf8[0] >= 0x20 && utf8[0] != 0x7f)
    say("char %s", utf8);
}
static void keyboard_modifiers(void* d, struct wl_keyboard* k, uint32_t serial, uint32_t depressed,
                               uint32_t latched, uint32_t locked, uint32_t group) {
  if (xkb_state) xkb_state_update_mask(xkb_state, depressed, latched, locked, 0, 0, group);
  say("modifiers %u %u %u %u", depressed, latched, locked, group);
}
static void keyboard_repeat_info(void* d, struct wl_keyboard* k, int32_t rate, int32_t delay) {}
static const struct wl_keyboard_listener keyboard_listener = {
    keyboard_keymap, keyboard_enter, keyboard_leave, keyboard_key, keyboard_modifiers, keyboard_repeat_info,
};

static void seat_capabilities(void* d, struct wl_seat* s, uint32_t caps) {
  say("capabilities %u", caps);
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
    pointer = wl_seat_get_pointer(s);
    wl_pointer_add_listener(pointer, &pointer_listener, NULL);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
    keyboard = wl_seat_get_keyboard(s);
    wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
  }
}
static void seat_name(void* d, struct wl_seat* s, const char* name) {}
static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

static void wm_ping(void* d, struct xdg_wm_base* b, uint32_t serial) { xdg_wm_base_pong(b, serial); }
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

static void global(void* d, struct wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
  if (!strcmp(iface, wl_compositor_interface.name))
    compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
  else if (!strcmp(iface, wl_shm_interface.name))
    shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
  else if (!strcmp(iface, wl_seat_interface.name) && !seat) {
    seat = wl_registry_bind(r, name, &wl_seat_interface, version < 5 ? version : 5);
    wl_seat_add_listener(seat, &seat_listener, NULL);
  } else if (!strcmp(iface, xdg_wm_base_interface.name)) {
    wm_base = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &wm_listener, NULL);
  }
}
static void global_remove(void* d, struct wl_registry* r, uint32_t name) {}
static const struct wl_registry_listener registry_listener = {global, global_remove};

/* A white buffer of the configured size, so that the window takes input everywhere. */
static void draw(void) {
  int32_t stride = width * 4, size = stride * height;
  int fd = memfd_create("observer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) < 0) exit(1);
  void* data = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) exit(1);
  memset(data, 0xff, size);
  munmap(data, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_damage(surface, 0, 0, width, height);
  wl_surface_commit(surface);
}

static void toplevel_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h, struct wl_array* states) {
  if (w > 0) width = w;
  if (h > 0) height = h;
}
static void toplevel_close(void* d, struct xdg_toplevel* t) { exit(0); }
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

static void surface_configure(void* d, struct xdg_surface* s, uint32_t serial) {
  xdg_surface_ack_configure(s, serial);
  if (width <= 0) width = 640;
  if (height <= 0) height = 480;
  draw();
  say("configured %d %d", width, height);
  if (!configured) {
    configured = 1;
    say("ready");
  }
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

int main(void) {
  xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "observer: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!compositor || !shm || !seat || !wm_base) {
    fprintf(stderr, "observer: the compositor lacks wl_compositor, wl_shm, wl_seat or xdg_wm_base\n");
    return 1;
  }
  surface = wl_compositor_create_surface(compositor);
  struct xdg_surface* xs = xdg_wm_base_get_xdg_surface(wm_base, surface);
  xdg_surface_add_listener(xs, &surface_listener, NULL);
  toplevel = xdg_surface_get_toplevel(xs);
  xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
  xdg_toplevel_set_title(toplevel, "observer");
  xdg_toplevel_set_fullscreen(toplevel, NULL);
  wl_surface_commit(surface);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
