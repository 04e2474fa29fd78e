// Keys and text on X through XTEST.
//
// A keysym is sent through a keycode that the current keymap gives it, at a level the
// keyboard state reaches: the first (no modifier), the second (Shift) or, when the
// keymap has an ISO_Level3_Shift key, the third and fourth (AltGr). Caps Lock is
// unlocked around a letter and locked again, so that the letter keeps its case. A keysym the keymap
// lacks (most text outside ASCII on a US layout, media keys on a bare server) is mapped
// for a moment onto a spare keycode, one that the keymap leaves empty, at every level so
// that no modifier changes it. The mapping stays a little while after the key went up,
// because clients look a keycode up only when they handle its event, and is then given
// back by a small thread; close gives back everything at once.
#include "input/backend_x11_keyboard.h"
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// Long enough for a client to have looked the keycode up; short enough that the keymap
// is back to what it was before anyone looks at it.
const auto RESTORE_AFTER = std::chrono::milliseconds(500);
// A borrowed keycode is not given another keysym sooner than this after its last use,
// so a client still handling that use sees the keysym it was sent with.
const auto REUSE_AFTER = std::chrono::milliseconds(60);
const size_t SPARE_MAX = 16;
const KeySym LEVEL3_SHIFT = 0xfe03;  // ISO_Level3_Shift

struct borrowed_t {
  KeyCode code;
  KeySym sym;  // NoSymbol: given back
  clock_type::time_point last_use;
  int down;    // presses not yet released
};

// Never destroyed: the restoring thread may outlive static destruction at exit.
struct keyboard_t {
  Display* display = nullptr;
  std::mutex lock;  // taken before the display lock
  std::condition_variable wake;
  bool spares_found = false;
  std::vector<borrowed_t> spares;
  bool restorer_running = false;
  bool closed = false;
};
keyboard_t& kb = *new keyboard_t;

struct display_hold_t {
  display_hold_t() { XLockDisplay(kb.display); }
  ~display_hold_t() { XUnlockDisplay(kb.display); }
};

// The core keymap as the server has it now; our own connection's cache is not trusted,
// as we change the map ourselves.
struct keymap_t {
  int min = 0, max = 0, per = 0;
  KeySym* syms = nullptr;
  keymap_t() {
    XDisplayKeycodes(kb.display, &min, &max);
    syms = XGetKeyboardMapping(kb.display, (KeyCode)min, max - min + 1, &per);
  }
  ~keymap_t() {
    if (syms) XFree(syms);
  }
  KeySym at(int code, int index) const {
    if (!syms || code < min || code > max || index >= per) return NoSymbol;
    return syms[(size_t)(code - min) * per + index];
  }
  // The first keycode with sym at this index; 0 when there is none.
  KeyCode find(KeySym sym, int index) const {
    for (int code = min; code <= max; code++)
      if (at(code, index) == sym) return (KeyCode)code;
    return 0;
  }
  bool empty(int code) const {
    for (int i = 0; i < per; i++)
      if (at(code, i) != NoSymbol) return false;
    return true;
  }
};

void set_mapping(KeyCode code, KeySym sym, int per) {
  std::vector<KeySym> row((size_t)per, sym);
  XChangeKeyboardMapping(kb.display, code, per, row.data(), 1);
}

// Gives back borrowed keycodes unused for RESTORE_AFTER, or all of them; caller holds both locks.
void restore(bool all, const keymap_t& map) {
  auto now = clock_type::now();
  bool changed = false;
  for (borrowed_t& b : kb.spares) {
    if (b.sym == NoSymbol) continue;
    if (!all && (b.down > 0 || now - b.last_use < RESTORE_AFTER)) continue;
    if (b.down > 0) XTestFakeKeyEvent(kb.display, b.code, False, CurrentTime);
    b.down = 0;
    set_mapping(b.code, NoSymbol, map.per);
    b.sym = NoSymbol;
    changed = true;
  }
  if (changed) XSync(kb.display, False);
}

bool anything_borrowed() {
  for (const borrowed_t& b : kb.spares)
    if (b.sym != NoSymbol) return true;
  return false;
}

void restorer() {
  std::unique_lock<std::mutex> hold(kb.lock);
  while (!kb.closed) {
    kb.wake.wait_for(hold, RESTORE_AFTER / 2);
    if (kb.closed) break;
    if (!anything_borrowed()) continue;
    display_hold_t dh;
    keymap_t map;
    restore(false, map);
  }
  kb.restorer_running = false;
}

// A keycode carrying sym at every level; 0 when no keycode is spare. Caller holds both locks.
KeyCode borrow(KeySym sym, const keymap_t& map) {
  if (!kb.spares_found) {
    kb.spares_found = true;
    for (int code = map.max; code >= map.min && kb.spares.size() < SPARE_MAX; code--)
      if (map.empty(code)) kb.spares.push_back({(KeyCode)code, NoSymbol, {}, 0});
  }
  borrowed_t* pick = nullptr;
  for (borrowed_t& b : kb.spares) {
    if (b.sym == sym) {
      b.last_use = clock_type::now();
      return b.code;
    }
    if (b.down > 0) continue;
    if (!pick || (pick->sym != NoSymbol && (b.sym == NoSymbol || b.last_use < pick->last_use))) pick = &b;
  }
  if (!pick) return 0;
  if (pick->sym != NoSymbol) {
    auto ready = pick->last_use + REUSE_AFTER;
    auto now = clock_type::now();
    if (now < ready) std::this_thread::sleep_for(ready - now);
  }
  set_mapping(pick->code, sym, map.per);
  XSync(kb.display, False);
  pick->sym = sym;
  pick->last_use = clock_type::now();
  if (!kb.restorer_running && !kb.closed) {
    kb.restorer_running = true;
    std::thread(restorer).detach();
  }
  return pick->code;
}

borrowed_t* borrowed_with(KeySym sym) {
  for (borrowed_t& b : kb.spares)
    if (b.sym == sym) return &b;
  return nullptr;
}

bool keyboard_state(XkbStateRec* state) { return XkbGetState(kb.display, XkbUseCoreKbd, state) == Success; }

// A letter that has an upper and a lower case, which Caps Lock would turn.
bool cased(KeySym sym) {
  KeySym lower = NoSymbol, upper = NoSymbol;
  XConvertCase(sym, &lower, &upper);
  return lower != upper;
}

// A keycode and the modifier keys that make it give sym under the present keyboard
// state; 0 when the keymap has none that does.
struct way_t {
  KeyCode code = 0;
  KeyCode shift = 0;
  KeyCode level3 = 0;
};

way_t find_way(KeySym sym, const keymap_t& map, unsigned modifiers) {
  way_t way;
  // Shift, Caps Lock or a level modifier held on the desktop would move the level.
  if (modifiers & (ShiftMask | LockMask | Mod5Mask)) return way;
  KeyCode shift = map.find(XK_Shift_L, 0);
  KeyCode level3 = 0;
  for (int i = 0; i < map.per && !level3; i++) level3 = map.find(LEVEL3_SHIFT, i);
  const struct {
    int index;
    bool shift, level3;
  } levels[] = {{0, false, false}, {1, true, false}, {4, false, true}, {5, true, true}};
  for (const auto& l : levels) {
    if ((l.shift && !shift) || (l.level3 && !level3)) continue;
    KeyCode code = map.find(sym, l.index);
    if (!code) continue;
    way.code = code;
    way.shift = l.shift ? shift : 0;
    way.level3 = l.level3 ? level3 : 0;
    return way;
  }
  return way;
}

void press(KeyCode code, bool down) { XTestFakeKeyEvent(kb.display, code, down ? True : False, CurrentTime); }

KeySym keysym_of_code_point(uint32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

}  // namespace

void x11_keyboard_attach(Display* display) {
  std::lock_guard<std::mutex> hold(kb.lock);
  kb.display = display;
}

int x11_named_key_event(input_state_t*, key_id_t key, uint32_t flags) {
  const key_row_t* row = key_row(key);
  std::lock_guard<std::mutex> hold(kb.lock);
  if (!row || !kb.display || kb.closed) return -1;
  bool down = !(flags & KEY_UP);
  KeySym sym = row->keysym;
  display_hold_t dh;
  keymap_t map;
  KeyCode code = 0;
  for (int i = 0; i < map.per && !code; i++) code = map.find(sym, i);
  if (!code) {
    borrowed_t* b = borrowed_with(sym);
    if (down) {
      code = borrow(sym, map);
      b = borrowed_with(sym);
      if (b) b->down++;
    } else if (b) {
      code = b->code;
      if (b->down > 0) b->down--;
      b->last_use = clock_type::now();
    }
  }
  if (!code) return -1;
  press(code, down);
  XFlush(kb.display);
  return 0;
}

int x11_type_code_point(input_state_t*, uint32_t cp) {
  std::lock_guard<std::mutex> hold(kb.lock);
  if (!kb.display || kb.closed) return -1;
  KeySym sym = keysym_of_code_point(cp);
  display_hold_t dh;
  keymap_t map;
  XkbStateRec state;
  unsigned modifiers = 0;
  bool unlock = false;
  if (keyboard_state(&state)) {
    modifiers = state.mods;
    // Caps Lock would turn the case of a letter, on any keycode: it is let go for the
    // one character and locked again after it.
    unlock = (state.locked_mods & LockMask) && cased(sym);
    if (unlock) modifiers &= ~(unsigned)LockMask;
  }
  way_t way = find_way(sym, map, modifiers);
  if (!way.code) {
    way.code = borrow(sym, map);
    if (!way.code) return -1;
  }
  if (unlock) XkbLockModifiers(kb.display, XkbUseCoreKbd, LockMask, 0);
  if (way.level3) press(way.level3, true);
  if (way.shift) press(way.shift, true);
  press(way.code, true);
  press(way.code, false);
  if (way.shift) press(way.shift, false);
  if (way.level3) press(way.level3, false);
  if (unlock) XkbLockModifiers(kb.display, XkbUseCoreKbd, LockMask, LockMask);
  borrowed_t* b = borrowed_with(sym);
  if (b) b->last_use = clock_type::now();
  XFlush(kb.display);
  return 0;
}

uint32_t x11_keyboard_support(input_state_t*) { return KEYBOARD_KEYS | KEYBOARD_TEXT; }

void x11_keyboard_close() {
  std::lock_guard<std::mutex> hold(kb.lock);
  if (!kb.display || kb.closed) return;
  kb.closed = true;
  {
    display_hold_t dh;
    keymap_t map;
    restore(true, map);
  }
  kb.wake.notify_all();
}
