// The wlr backend in two layers: the encoding of the desktop interface's mouse and key
// events into requests of the virtual pointer and virtual keyboard (this header, free
// of any Wayland connection so that it can be checked against a recording sink), and
// the connection that sends them (backend_wlr.cpp).
#pragma once
#include <stdint.h>
#include "input/input_state.h"

struct xkb_keymap;
struct xkb_state;

// Values as Wayland sends them: axis 0 vertical (positive is down), 1 horizontal
// (positive is right); amounts in 24.8 fixed point; button and key states 1 pressed.
struct wlr_requests_t {
  void* ctx;
  void (*motion)(void* ctx, uint32_t time, int32_t dx_fixed, int32_t dy_fixed);
  void (*motion_absolute)(void* ctx, uint32_t time, uint32_t x, uint32_t y, uint32_t x_extent, uint32_t y_extent);
  void (*button)(void* ctx, uint32_t time, uint32_t button, uint32_t state);
  void (*axis_source)(void* ctx, uint32_t source);
  void (*axis)(void* ctx, uint32_t time, uint32_t axis, int32_t value_fixed);
  void (*axis_discrete)(void* ctx, uint32_t time, uint32_t axis, int32_t value_fixed, int32_t discrete);
  void (*frame)(void* ctx);
  void (*key)(void* ctx, uint32_t time, uint32_t key, uint32_t state);
  void (*modifiers)(void* ctx, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
};

enum : uint32_t { WLR_AXIS_VERTICAL = 0, WLR_AXIS_HORIZONTAL = 1, WLR_AXIS_SOURCE_WHEEL = 0 };

// Wayland's length of one wheel notch (what libinput reports for a click: 15 degrees).
enum : int32_t { WLR_NOTCH_LENGTH = 15 };

// One mouse event of the desktop interface as one frame of pointer requests: motion,
// the buttons, then the wheels. Wheel amounts in 120ths become an axis length of
// 15 per notch and, once the task's carried rest makes whole notches, their count.
// An event that asks for nothing sends nothing. 0, or -1 when a flag is unknown.
int wlr_encode_mouse(const wlr_requests_t* rq, input_state_t* st, uint32_t time, uint32_t flags, int32_t dx,
                     int32_t dy, int32_t data);

// The keyboard side: the keymap the virtual keyboard was given and the modifier state
// the compositor is told after every key that changes it. Text goes through the keys of
// the keymap where it has the character on the plain or the Shift level; any other
// character is put on a spare key (evdev 240, which has no symbol) of a new keymap,
// which the compositor is sent first.
struct wlr_keyboard_model_t {
  enum : size_t { PRESSED_MAX = 32 };
  enum : uint32_t { SPARE_KEY = 240 };

  xkb_keymap* keymap;
  xkb_state* state;
  uint32_t sent_depressed, sent_latched, sent_locked, sent_group;
  uint32_t spare_keysym;  // the symbol on the spare key of the current keymap; 0: none
  uint32_t pressed[PRESSED_MAX];
  size_t pressed_count;

  // The keymap built from the default rules ("us" layout). 0, or -1 when xkbcommon
  // cannot build it (the XKB data files are missing).
  int open();
  void close();
  // The current keymap as the text the compositor is sent.
  char* keymap_text();  // malloc'ed, or null
  // Sends one evdev key press or release, then the modifiers when they changed.
  void key(const wlr_requests_t* rq, uint32_t time, uint32_t evdev_code, bool down);
  // Types one Unicode code point. upload sends the current keymap to the compositor
  // (0 on success); it is called only when the spare key needs another symbol.
  // 0, or -1 when the character has no keysym or no keymap can carry it.
  int type(const wlr_requests_t* rq, uint32_t time, uint32_t code_point, int (*upload)());

 private:
  int use_keymap(xkb_keymap* next);
  void tap(const wlr_requests_t* rq, uint32_t time, uint32_t evdev_code, bool with_shift);
};
