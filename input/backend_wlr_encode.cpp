#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xkbcommon/xkbcommon.h>
#include "input/backend_wlr_requests.h"
#include "input/evdev_pointer.h"
#include "input/input_ops.h"

namespace {

const uint32_t KNOWN_FLAGS = MOUSE_MOVE | MOUSE_LEFT_DOWN | MOUSE_LEFT_UP | MOUSE_RIGHT_DOWN | MOUSE_RIGHT_UP |
                             MOUSE_MIDDLE_DOWN | MOUSE_MIDDLE_UP | MOUSE_X_DOWN | MOUSE_X_UP | MOUSE_WHEEL |
                             MOUSE_HWHEEL | MOUSE_ABSOLUTE;

int32_t to_fixed(int64_t v) {
  v *= 256;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// 120ths onto Wayland's axis length: 15 per notch, that is data / 8, kept exact in
// 24.8 fixed point (data * 32).
int32_t wheel_length_fixed(int64_t data) {
  int64_t v = data * 256 * WLR_NOTCH_LENGTH / WHEEL_UNIT;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// A wheel amount of 0 sends nothing: the compositor would pass it on as the end of
// a scroll, which no physical wheel reports.
bool wheel(const wlr_requests_t* rq, uint32_t time, uint32_t axis, int32_t* rest, int32_t data, int sign) {
  if (data == 0) return false;
  int32_t notches = wheel_notches(rest, data);
  int32_t length = wheel_length_fixed((int64_t)sign * data);
  rq->axis_source(rq->ctx, WLR_AXIS_SOURCE_WHEEL);
  if (notches)
    rq->axis_discrete(rq->ctx, time, axis, length, sign * notches);
  else
    rq->axis(rq->ctx, time, axis, length);
  return true;
}

}  // namespace

int wlr_encode_mouse(const wlr_requests_t* rq, input_state_t* st, uint32_t time, uint32_t flags, int32_t dx,
                     int32_t dy, int32_t data) {
  if (flags & ~KNOWN_FLAGS) return -1;
  bool any = false;
  if (flags & MOUSE_MOVE) {
    if (flags & MOUSE_ABSOLUTE) {
      // 0..65535 over the whole layout; out-of-range values stand at its edges.
      uint32_t x = dx < 0 ? 0 : dx > 65535 ? 65535 : (uint32_t)dx;
      uint32_t y = dy < 0 ? 0 : dy > 65535 ? 65535 : (uint32_t)dy;
      rq->motion_absolute(rq->ctx, time, x, y, 65535, 65535);
      any = true;
    } else if (dx || dy) {
      rq->motion(rq->ctx, time, to_fixed(dx), to_fixed(dy));
      any = true;
    }
  }
  evdev_button_t buttons[EVDEV_MAX_BUTTONS];
  size_t n = evdev_buttons(flags, data, buttons);
  for (size_t i = 0; i < n; i++) rq->button(rq->ctx, time, buttons[i].code, buttons[i].down ? 1 : 0);
  any = any || n > 0;
  // The desktop interface counts a vertical wheel positive away from the user, Wayland
  // positive downwards; horizontally both count to the right.
  if (flags & MOUSE_WHEEL) any = wheel(rq, time, WLR_AXIS_VERTICAL, &st->backend.wheel_rest_v, data, -1) || any;
  if (flags & MOUSE_HWHEEL) any = wheel(rq, time, WLR_AXIS_HORIZONTAL, &st->backend.wheel_rest_h, data, 1) || any;
  if (any) rq->frame(rq->ctx);
  return 0;
}

namespace {

const uint32_t KEY_LEFTSHIFT_CODE = 42;

xkb_context* new_context() { return xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES); }

// The default keymap with one more symbol on the spare key.
xkb_keymap* keymap_with_spare(uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return nullptr;
  char source[512];
  snprintf(source, sizeof source,
           "xkb_keymap {\n"
           "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
           "  xkb_types { include \"complete\" };\n"
           "  xkb_compat { include \"complete\" };\n"
           "  xkb_symbols { include \"pc+us+inet(evdev)\"\n"
           "    key <I%u> { [ %s ] };\n"
           "  };\n"
           "};\n",
           wlr_keyboard_model_t::SPARE_KEY + 8, name);
  xkb_context* ctx = new_context();
  if (!ctx) return nullptr;
  xkb_keymap* km = xkb_keymap_new_from_string(ctx, source, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(ctx);
  return km;
}

}  // namespace

int wlr_keyboard_model_t::open() {
  keymap = nullptr;
  state = nullptr;
  sent_depressed = sent_latched = sent_locked = sent_group = 0;
  spare_keysym = 0;
  pressed_count = 0;
  xkb_context* ctx = new_context();
  if (!ctx) return -1;
  xkb_rule_names names;
  memset(&names, 0, sizeof names);
  names.rules = "evdev";
  names.model = "pc105";
  names.layout = "us";
  xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(ctx);
  if (!km) return -1;
  return use_keymap(km);
}

// Takes over next (and its reference) as the current keymap; the keys still pressed
// stay pressed in the new state, as the compositor keeps them.
int wlr_keyboard_model_t::use_keymap(xkb_keymap* next) {
  xkb_state* fresh = xkb_state_new(next);
  if (!fresh) {
    xkb_keymap_unref(next);
    return -1;
  }
  for (size_t i = 0; i < pressed_count; i++) xkb_state_update_key(fresh, pressed[i] + 8, XKB_KEY_DOWN);
  if (state) xkb_state_unref(state);
  if (keymap) xkb_keymap_unref(keymap);
  keymap = next;
  state = fresh;
  return 0;
}

void wlr_keyboard_model_t::close() {
  if (state) xkb_state_unref(state);
  if (keymap) xkb_keymap_unref(keymap);
  state = nullptr;
  keymap = nullptr;
}

char* wlr_keyboard_model_t::keymap_text() {
  return keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
}

// XKB numbers keys 8 above their evdev codes.
void wlr_keyboard_model_t::key(const wlr_requests_t* rq, uint32_t time, uint32_t evdev_code, bool down) {
  rq->key(rq->ctx, time, evdev_code, down ? 1 : 0);
  size_t at = 0;
  while (at < pressed_count && pressed[at] != evdev_code) at++;
  if (down && at == pressed_count && pressed_count < PRESSED_MAX) pressed[pressed_count++] = evdev_code;
  if (!down && at < pressed_count) pressed[at] = pressed[--pressed_count];
  if (!state) return;
  xkb_state_update_key(state, evdev_code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  uint32_t depressed = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
  uint32_t latched = xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED);
  uint32_t locked = xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED);
  uint32_t group = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
  if (depressed == sent_depressed && latched == sent_latched && locked == sent_locked && group == sent_group) return;
  rq->modifiers(rq->ctx, depressed, latched, locked, group);
  sent_depressed = depressed;
  sent_latched = latched;
  sent_locked = locked;
  sent_group = group;
}

void wlr_keyboard_model_t::tap(const wlr_requests_t* rq, uint32_t time, uint32_t evdev_code, bool with_shift) {
  bool press_shift = with_shift && !xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE);
  if (press_shift) key(rq, time, KEY_LEFTSHIFT_CODE, true);
  key(rq, time, evdev_code, true);
  key(rq, time, evdev_code, false);
  if (press_shift) key(rq, time, KEY_LEFTSHIFT_CODE, false);
}

int wlr_keyboard_model_t::type(const wlr_requests_t* rq, uint32_t time, uint32_t code_point, int (*upload)()) {
  if (!keymap || !state) return -1;
  xkb_keysym_t sym = xkb_utf32_to_keysym(code_point);
  if (sym == XKB_KEY_NoSymbol) return -1;
  if (spare_keysym == sym) {
    tap(rq, time, SPARE_KEY, false);
    return 0;
  }
  // A key of the first layout with the symbol on a level reached by nothing or by Shift.
  xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  xkb_keycode_t lo = xkb_keymap_min_keycode(keymap), hi = xkb_keymap_max_keycode(keymap);
  for (xkb_level_index_t level = 0; level < 2; level++) {
    for (xkb_keycode_t kc = lo; kc <= hi && kc <= 255; kc++) {
      if (kc - 8 == SPARE_KEY) continue;
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap, kc, 0, level, &syms) != 1 || syms[0] != sym) continue;
      xkb_mod_mask_t masks[4];
      size_t n = xkb_keymap_key_get_mods_for_level(keymap, kc, 0, level, masks, 4);
      for (size_t i = 0; i < n; i++) {
        if (masks[i] == 0 || (shift != XKB_MOD_INVALID && masks[i] == (1u << shift))) {
          tap(rq, time, kc - 8, masks[i] != 0);
          return 0;
        }
      }
    }
  }
  xkb_keymap* next = keymap_with_spare(sym);
  if (!next || use_keymap(next) != 0 || upload() != 0) return -1;
  spare_keysym = sym;
  tap(rq, time, SPARE_KEY, false);
  return 0;
}
