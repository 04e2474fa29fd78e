// input_ops.h comes before the kernel headers, whose KEY_UP macro would break its enum.
#include "input/input_ops.h"
#include "input/backend_uinput_device.h"
#include <errno.h>
#include <linux/uinput.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "input/evdev_pointer.h"

namespace {

int system_ioctl(void*, int fd, unsigned long request, const void* arg) {
  return ioctl(fd, request, arg) < 0 ? errno : 0;
}

int system_write(void*, int fd, const void* bytes, size_t n) {
  for (;;) {
    ssize_t w = write(fd, bytes, n);
    if (w == (ssize_t)n) return 0;
    if (w < 0 && errno == EINTR) continue;
    return w < 0 ? errno : EIO;
  }
}

// The UI_SET_* requests take their number as the argument itself.
int set_bit(const uinput_io_t* io, int fd, unsigned long request, int bit) {
  return io->ioctl(io->ctx, fd, request, (const void*)(uintptr_t)bit);
}

const int mouse_buttons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};
const int mouse_axes[] = {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};
const int LAST_KEY = KEY_MICMUTE;  // 248: the keys below the button range

const uint32_t KNOWN_FLAGS = MOUSE_MOVE | MOUSE_LEFT_DOWN | MOUSE_LEFT_UP | MOUSE_RIGHT_DOWN | MOUSE_RIGHT_UP |
                             MOUSE_MIDDLE_DOWN | MOUSE_MIDDLE_UP | MOUSE_X_DOWN | MOUSE_X_UP | MOUSE_WHEEL |
                             MOUSE_HWHEEL;

struct report_t {
  input_event events[32];
  size_t n = 0;
  void add(uint16_t type, uint16_t code, int32_t value) {
    input_event& e = events[n++];
    memset(&e, 0, sizeof e);  // the kernel stamps the time
    e.type = type;
    e.code = code;
    e.value = value;
  }
  void sync() { add(EV_SYN, SYN_REPORT, 0); }
};

}  // namespace

const uinput_io_t uinput_io_system = {nullptr, system_ioctl, system_write};

int uinput_device_create(const uinput_io_t* io, int fd, uinput_kind_t kind) {
  int rc = set_bit(io, fd, UI_SET_EVBIT, EV_KEY);
  if (kind == UINPUT_MOUSE) {
    for (int b : mouse_buttons)
      if (!rc) rc = set_bit(io, fd, UI_SET_KEYBIT, b);
    if (!rc) rc = set_bit(io, fd, UI_SET_EVBIT, EV_REL);
    for (int a : mouse_axes)
      if (!rc) rc = set_bit(io, fd, UI_SET_RELBIT, a);
  } else {
    for (int k = 1; k <= LAST_KEY && !rc; k++) rc = set_bit(io, fd, UI_SET_KEYBIT, k);
  }
  if (rc) return rc;
  uinput_setup setup;
  memset(&setup, 0, sizeof setup);
  setup.id.bustype = BUS_VIRTUAL;
  setup.id.vendor = 0x5348;  // "SH"
  setup.id.product = kind == UINPUT_MOUSE ? 1 : 2;
  setup.id.version = 1;
  strcpy(setup.name, kind == UINPUT_MOUSE ? "swipehost mouse" : "swipehost keyboard");
  rc = io->ioctl(io->ctx, fd, UI_DEV_SETUP, &setup);
  if (!rc) rc = io->ioctl(io->ctx, fd, UI_DEV_CREATE, nullptr);
  return rc;
}

int uinput_send_mouse(const uinput_io_t* io, int fd, input_state_t* st, uint32_t flags, int32_t dx, int32_t dy,
                      int32_t data) {
  if ((flags & ~KNOWN_FLAGS) || (flags & MOUSE_ABSOLUTE)) return -1;
  report_t r;
  if (flags & MOUSE_MOVE) {
    if (dx) r.add(EV_REL, REL_X, dx);
    if (dy) r.add(EV_REL, REL_Y, dy);
  }
  // Both count like the desktop interface: vertical positive away from the user,
  // horizontal positive to the right. The classic axes get the whole notches that the
  // task's carried rest makes up.
  if ((flags & MOUSE_WHEEL) && data) {
    r.add(EV_REL, REL_WHEEL_HI_RES, data);
    int32_t notches = wheel_notches(&st->backend.wheel_rest_v, data);
    if (notches) r.add(EV_REL, REL_WHEEL, notches);
  }
  if ((flags & MOUSE_HWHEEL) && data) {
    r.add(EV_REL, REL_HWHEEL_HI_RES, data);
    int32_t notches = wheel_notches(&st->backend.wheel_rest_h, data);
    if (notches) r.add(EV_REL, REL_HWHEEL, notches);
  }
  if (r.n) r.sync();
  evdev_button_t buttons[EVDEV_MAX_BUTTONS];
  size_t n = evdev_buttons(flags, data, buttons);
  for (size_t i = 0; i < n; i++) {
    r.add(EV_KEY, buttons[i].code, buttons[i].down ? 1 : 0);
    r.sync();
  }
  if (!r.n) return 0;
  return io->write(io->ctx, fd, r.events, r.n * sizeof r.events[0]);
}

int uinput_send_key(const uinput_io_t* io, int fd, uint16_t code, bool down) {
  if (code == 0 || code > LAST_KEY) return -1;
  report_t r;
  r.add(EV_KEY, code, down ? 1 : 0);
  r.sync();
  return io->write(io->ctx, fd, r.events, r.n * sizeof r.events[0]);
}
