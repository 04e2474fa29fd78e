// Injects into an X display through the XTEST extension. One connection serves every
// task: Xlib is made thread-aware before the display opens, and each operation holds
// the display lock for its whole sequence of requests.
//
// Mapping of the desktop interface onto X:
// - buttons left, middle, right are 1, 2, 3; the extended button is 8 (9 when the
//   data word names the second one); wheel units of 120 become clicks of buttons 4/5
//   (vertical, positive is up) and 6/7 (horizontal, positive is right), with what is
//   left of a click carried in the task's state;
// - the primary and the virtual screen are both the default X screen;
// - the top-level window is the client window (the one with WM_STATE) inside the
//   root's child that holds the window; its process comes from _NET_WM_PID and the
//   image path from /proc; the foreground is _NET_ACTIVE_WINDOW;
// - named keys and text: input/backend_x11_keyboard.cpp.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <mutex>
#include "input/backend_x11_keyboard.h"
#include "input/input_ops.h"

namespace {

Display* display = nullptr;
std::mutex open_lock;
Atom atom_wm_state, atom_net_wm_pid, atom_net_active_window;

// Windows vanish between two requests all the time; their errors must not end the
// process the way Xlib's default handler does.
int ignore_error(Display*, XErrorEvent*) { return 0; }

struct display_hold_t {
  display_hold_t() { XLockDisplay(display); }
  ~display_hold_t() { XUnlockDisplay(display); }
};

// A burst of clicks is bounded so that one huge wheel amount cannot flood the display.
const int64_t MAX_CLICKS_PER_EVENT = 100;

void click(unsigned button) {
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
}

// Adds data to the carried rest and clicks once per whole 120 units, in the direction
// of the sum.
void wheel(int32_t* rest, int32_t data, unsigned positive_button, unsigned negative_button) {
  int64_t total = (int64_t)*rest + data;
  int64_t clicks = total / WHEEL_UNIT;
  *rest = (int32_t)(total % WHEEL_UNIT);
  unsigned button = clicks > 0 ? positive_button : negative_button;
  if (clicks < 0) clicks = -clicks;
  if (clicks > MAX_CLICKS_PER_EVENT) clicks = MAX_CLICKS_PER_EVENT;
  for (int64_t i = 0; i < clicks; i++) click(button);
}

int32_t screen_width() { return DisplayWidth(display, DefaultScreen(display)); }
int32_t screen_height() { return DisplayHeight(display, DefaultScreen(display)); }

// 0..65535 onto 0..size-1, rounded so that a coordinate normalised with rounding
// comes back to the same pixel.
int32_t from_normalised(int32_t v, int32_t size) {
  if (v <= 0 || size <= 0) return 0;
  int64_t p = ((int64_t)v * size + 32768) >> 16;
  return p >= size ? size - 1 : (int32_t)p;
}

int32_t clamp(int32_t v, int32_t size) { return v < 0 ? 0 : v >= size ? size - 1 : v; }

int mouse_event(input_state_t* st, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  if (!display) return -1;
  display_hold_t hold;
  if (flags & MOUSE_MOVE) {
    if (flags & MOUSE_ABSOLUTE)
      XTestFakeMotionEvent(display, DefaultScreen(display), from_normalised(dx, screen_width()),
                           from_normalised(dy, screen_height()), CurrentTime);
    else
      XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
  }
  unsigned x_button = data == 2 ? 9 : 8;
  if (flags & MOUSE_LEFT_DOWN) XTestFakeButtonEvent(display, 1, True, CurrentTime);
  if (flags & MOUSE_LEFT_UP) XTestFakeButtonEvent(display, 1, False, CurrentTime);
  if (flags & MOUSE_RIGHT_DOWN) XTestFakeButtonEvent(display, 3, True, CurrentTime);
  if (flags & MOUSE_RIGHT_UP) XTestFakeButtonEvent(display, 3, False, CurrentTime);
  if (flags & MOUSE_MIDDLE_DOWN) XTestFakeButtonEvent(display, 2, True, CurrentTime);
  if (flags & MOUSE_MIDDLE_UP) XTestFakeButtonEvent(display, 2, False, CurrentTime);
  if (flags & MOUSE_X_DOWN) XTestFakeButtonEvent(display, x_button, True, CurrentTime);
  if (flags & MOUSE_X_UP) XTestFakeButtonEvent(display, x_button, False, CurrentTime);
  if (flags & MOUSE_WHEEL) wheel(&st->backend.wheel_rest_v, data, 4, 5);
  if (flags & MOUSE_HWHEEL) wheel(&st->backend.wheel_rest_h, data, 7, 6);
  XFlush(display);
  return 0;
}

KeySym key_for(uint8_t vk) {
  const key_row_t* row = key_row(key_of_profile_vk(vk));
  return row ? (KeySym)row->keysym : NoSymbol;
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) {
  if (!display) return -1;
  KeySym sym = key_for(vk);
  if (sym == NoSymbol) return -1;
  display_hold_t hold;
  KeyCode code = XKeysymToKeycode(display, sym);
  if (code == 0) return -1;
  XTestFakeKeyEvent(display, code, (flags & KEY_UP) ? False : True, CurrentTime);
  XFlush(display);
  return 0;
}

int get_cursor_pos(input_state_t*, input_point_t* pt) {
  if (!display) return -1;
  display_hold_t hold;
  Window root_back, child;
  int root_x, root_y, win_x, win_y;
  unsigned mask;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root_back, &child, &root_x, &root_y, &win_x, &win_y,
                     &mask))
    return -1;
  *pt = {root_x, root_y};
  return 0;
}

int set_cursor_pos(input_state_t*, int32_t x, int32_t y) {
  if (!display) return -1;
  display_hold_t hold;
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, clamp(x, screen_width()),
               clamp(y, screen_height()));
  XFlush(display);
  return 0;
}

int32_t get_system_metrics(input_state_t*, int32_t index) {
  if (!display) return 0;
  display_hold_t hold;
  switch (index) {
    case METRIC_PRIMARY_WIDTH:
    case METRIC_VIRTUAL_WIDTH: return screen_width();
    case METRIC_PRIMARY_HEIGHT:
    case METRIC_VIRTUAL_HEIGHT: return screen_height();
    default: return 0;
  }
}

// The deepest mapped window that holds the point; the root when no other does.
input_window_t window_from_point(input_state_t*, input_point_t pt) {
  if (!display) return 0;
  display_hold_t hold;
  Window root = DefaultRootWindow(display);
  Window at = root;
  for (int depth = 0; depth < 64; depth++) {
    int x, y;
    Window child = None;
    if (!XTranslateCoordinates(display, root, at, pt.x, pt.y, &x, &y, &child) || child == None) break;
    at = child;
  }
  return (input_window_t)at;
}

bool has_wm_state(Window w) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(display, w, atom_wm_state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                              &after, &data);
  if (data) XFree(data);
  return rc == Success && type != None;
}

// The client window below a window manager's frame: the children first, then deeper.
Window client_below(Window frame, int depth) {
  if (depth > 8) return None;
  Window root_back, parent;
  Window* children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(display, frame, &root_back, &parent, &children, &n)) return None;
  Window found = None;
  for (unsigned i = n; i-- > 0 && found == None;)
    if (has_wm_state(children[i])) found = children[i];
  for (unsigned i = n; i-- > 0 && found == None;) found = client_below(children[i], depth + 1);
  if (children) XFree(children);
  return found;
}

input_window_t root_ancestor(input_state_t*, input_window_t w) {
  if (!display || !w) return 0;
  display_hold_t hold;
  Window root = DefaultRootWindow(display);
  Window top = (Window)w;
  if (top == root) return (input_window_t)root;
  for (int depth = 0; depth < 64; depth++) {
    Window root_back, parent = None;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, top, &root_back, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    top = parent;
  }
  if (has_wm_state(top)) return (input_window_t)top;
  Window client = client_below(top, 0);
  return (input_window_t)(client != None ? client : top);
}

// One 32-bit item of a window property, or 0.
unsigned long property_value(Window w, Atom property, Atom type_wanted) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(display, w, property, 0, 1, False, type_wanted, &type, &format, &items, &after, &data) ==
          Success &&
      type == type_wanted && format == 32 && items == 1 && data)
    value = *(unsigned long*)data;  // Xlib hands format-32 items over as longs
  if (data) XFree(data);
  return value;
}

uint32_t window_process_id(input_state_t*, input_window_t w) {
  if (!display || !w) return 0;
  display_hold_t hold;
  unsigned long pid = property_value((Window)w, atom_net_wm_pid, XA_CARDINAL);
  return pid > UINT32_MAX ? 0 : (uint32_t)pid;
}

int process_image_path(input_state_t*, uint32_t pid, wchar_t* path, size_t cap) {
  if (cap == 0) return -1;
  path[0] = 0;
  char link[32], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/%u/exe", pid);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return errno ? errno : -1;
  target[n] = 0;
  // Bytes the locale cannot decode stand for themselves.
  mbstate_t state;
  memset(&state, 0, sizeof state);
  size_t out = 0;
  for (const char* p = target; *p && out + 1 < cap;) {
    wchar_t c;
    size_t k = mbrtowc(&c, p, (size_t)(target + n - p), &state);
    if (k == (size_t)-1 || k == (size_t)-2 || k == 0) {
      memset(&state, 0, sizeof state);
      c = (wchar_t)(unsigned char)*p;
      k = 1;
    }
    path[out++] = c;
    p += k;
  }
  path[out] = 0;
  return 0;
}

input_window_t foreground_window(input_state_t*) {
  if (!display) return 0;
  display_hold_t hold;
  return (input_window_t)property_value(DefaultRootWindow(display), atom_net_active_window, XA_WINDOW);
}

// Asks the window manager to activate the window, as a pager would (source 2).
int set_foreground_window(input_state_t*, input_window_t w) {
  if (!display || !w) return -1;
  display_hold_t hold;
  Window root = DefaultRootWindow(display);
  if ((Window)w == root) return -1;
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = (Window)w;
  e.xclient.message_type = atom_net_active_window;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  e.xclient.data.l[2] = 0;
  Status sent = XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(display);
  return sent ? 0 : -1;
}

}  // namespace

const input_ops_t input_ops_x11 = {
    "x11",             mouse_event,       key_event,     get_cursor_pos,    set_cursor_pos,        get_system_metrics,
    window_from_point, root_ancestor,     window_process_id, process_image_path, foreground_window, set_foreground_window,
    x11_named_key_event, x11_type_code_point, x11_keyboard_support, x11_keyboard_close,
    0,
};

int input_x11_open(const char** why) {
  std::lock_guard<std::mutex> hold(open_lock);
  if (display) return 0;
  const char* name = getenv("DISPLAY");
  if (!name || !*name) {
    *why = "DISPLAY not set";
    return -1;
  }
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    *why = "the display named by DISPLAY cannot be opened";
    return -1;
  }
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    *why = "the display has no XTEST extension";
    return -1;
  }
  XSetErrorHandler(ignore_error);
  atom_wm_state = XInternAtom(d, "WM_STATE", False);
  atom_net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  atom_net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  display = d;
  x11_keyboard_attach(d);
  return 0;
}
