/*
 * Translates between the key names a command can carry, the portable key ids and the codes each
 * platform uses. One constant table holds all of it: key_by_name searches it by name to get an id,
 * and key_row takes an id straight to its row, where a backend finds its own code. Since key_row
 * uses the id as the index, the rows must stand in the order of the key_id_t values; a row out of
 * place would make one key send another's codes. The table is never written, so any thread may
 * read it without a lock.
 */
#include "input/keys.h"
#include <string.h>
#include "input/input_state.h"

namespace {

// Indexed by key_id_t; KEYID_NONE's row is empty. Codes: X keysym, Windows virtual key
// with its extended-key flag, Linux input event code.
const key_row_t rows[KEYID_COUNT] = {
    {KEYID_NONE, {nullptr}, 0, 0, 0, 0},
    {KEYID_A, {"a"}, 0x0061, 0x41, 0, 30},
    {KEYID_B, {"b"}, 0x0062, 0x42, 0, 48},
    {KEYID_C, {"c"}, 0x0063, 0x43, 0, 46},
    {KEYID_D, {"d"}, 0x0064, 0x44, 0, 32},
    {KEYID_E, {"e"}, 0x0065, 0x45, 0, 18},
    {KEYID_F, {"f"}, 0x0066, 0x46, 0, 33},
    {KEYID_G, {"g"}, 0x0067, 0x47, 0, 34},
    {KEYID_H, {"h"}, 0x0068, 0x48, 0, 35},
    {KEYID_I, {"i"}, 0x0069, 0x49, 0, 23},
    {KEYID_J, {"j"}, 0x006a, 0x4A, 0, 36},
    {KEYID_K, {"k"}, 0x006b, 0x4B, 0, 37},
    {KEYID_L, {"l"}, 0x006c, 0x4C, 0, 38},
    {KEYID_M, {"m"}, 0x006d, 0x4D, 0, 50},
    {KEYID_N, {"n"}, 0x006e, 0x4E, 0, 49},
    {KEYID_O, {"o"}, 0x006f, 0x4F, 0, 24},
    {KEYID_P, {"p"}, 0x0070, 0x50, 0, 25},
    {KEYID_Q, {"q"}, 0x0071, 0x51, 0, 16},
    {KEYID_R, {"r"}, 0x0072, 0x52, 0, 19},
    {KEYID_S, {"s"}, 0x0073, 0x53, 0, 31},
    {KEYID_T, {"t"}, 0x0074, 0x54, 0, 20},
    {KEYID_U, {"u"}, 0x0075, 0x55, 0, 22},
    {KEYID_V, {"v"}, 0x0076, 0x56, 0, 47},
    {KEYID_W, {"w"}, 0x0077, 0x57, 0, 17},
    {KEYID_X, {"x"}, 0x0078, 0x58, 0, 45},
    {KEYID_Y, {"y"}, 0x0079, 0x59, 0, 21},
    {KEYID_Z, {"z"}, 0x007a, 0x5A, 0, 44},
    {KEYID_0, {"0"}, 0x0030, 0x30, 0, 11},
    {KEYID_1, {"1"}, 0x0031, 0x31, 0, 2},
    {KEYID_2, {"2"}, 0x0032, 0x32, 0, 3},
    {KEYID_3, {"3"}, 0x0033, 0x33, 0, 4},
    {KEYID_4, {"4"}, 0x0034, 0x34, 0, 5},
    {KEYID_5, {"5"}, 0x0035, 0x35, 0, 6},
    {KEYID_6, {"6"}, 0x0036, 0x36, 0, 7},
    {KEYID_7, {"7"}, 0x0037, 0x37, 0, 8},
    {KEYID_8, {"8"}, 0x0038, 0x38, 0, 9},
    {KEYID_9, {"9"}, 0x0039, 0x39, 0, 10},
    {KEYID_ENTER, {"Enter", "Return"}, 0xff0d, 0x0D, 0, 28},
    {KEYID_TAB, {"Tab"}, 0xff09, 0x09, 0, 15},
    {KEYID_ESCAPE, {"Escape", "Esc"}, 0xff1b, 0x1B, 0, 1},
    {KEYID_BACKSPACE, {"Backspace"}, 0xff08, 0x08, 0, 14},
    {KEYID_DELETE, {"Delete", "Del"}, 0xffff, 0x2E, 1, 111},
    {KEYID_INSERT, {"Insert", "Ins"}, 0xff63, 0x2D, 1, 110},
    {KEYID_HOME, {"Home"}, 0xff50, 0x24, 1, 102},
    {KEYID_END, {"End"}, 0xff57, 0x23, 1, 107},
    {KEYID_PAGE_UP, {"PageUp", "PgUp"}, 0xff55, 0x21, 1, 104},
    {KEYID_PAGE_DOWN, {"PageDown", "PgDn"}, 0xff56, 0x22, 1, 109},
    {KEYID_LEFT, {"Left", "ArrowLeft"}, 0xff51, 0x25, 1, 105},
    {KEYID_RIGHT, {"Right", "ArrowRight"}, 0xff53, 0x27, 1, 106},
    {KEYID_UP, {"Up", "ArrowUp"}, 0xff52, 0x26, 1, 103},
    {KEYID_DOWN, {"Down", "ArrowDown"}, 0xff54, 0x28, 1, 108},
    {KEYID_SPACE, {"Space"}, 0x0020, 0x20, 0, 57},
    {KEYID_F1, {"F1"}, 0xffbe, 0x70, 0, 59},
    {KEYID_F2, {"F2"}, 0xffbf, 0x71, 0, 60},
    {KEYID_F3, {"F3"}, 0xffc0, 0x72, 0, 61},
    {KEYID_F4, {"F4"}, 0xffc1, 0x73, 0, 62},
    {KEYID_F5, {"F5"}, 0xffc2, 0x74, 0, 63},
    {KEYID_F6, {"F6"}, 0xffc3, 0x75, 0, 64},
    {KEYID_F7, {"F7"}, 0xffc4, 0x76, 0, 65},
    {KEYID_F8, {"F8"}, 0xffc5, 0x77, 0, 66},
    {KEYID_F9, {"F9"}, 0xffc6, 0x78, 0, 67},
    {KEYID_F10, {"F10"}, 0xffc7, 0x79, 0, 68},
    {KEYID_F11, {"F11"}, 0xffc8, 0x7A, 0, 87},
    {KEYID_F12, {"F12"}, 0xffc9, 0x7B, 0, 88},
    {KEYID_F13, {"F13"}, 0xffca, 0x7C, 0, 183},
    {KEYID_F14, {"F14"}, 0xffcb, 0x7D, 0, 184},
    {KEYID_F15, {"F15"}, 0xffcc, 0x7E, 0, 185},
    {KEYID_F16, {"F16"}, 0xffcd, 0x7F, 0, 186},
    {KEYID_F17, {"F17"}, 0xffce, 0x80, 0, 187},
    {KEYID_F18, {"F18"}, 0xffcf, 0x81, 0, 188},
    {KEYID_F19, {"F19"}, 0xffd0, 0x82, 0, 189},
    {KEYID_F20, {"F20"}, 0xffd1, 0x83, 0, 190},
    {KEYID_F21, {"F21"}, 0xffd2, 0x84, 0, 191},
    {KEYID_F22, {"F22"}, 0xffd3, 0x85, 0, 192},
    {KEYID_F23, {"F23"}, 0xffd4, 0x86, 0, 193},
    {KEYID_F24, {"F24"}, 0xffd5, 0x87, 0, 194},
    {KEYID_CTRL, {"ctrl", "control"}, 0xffe3, 0xA2, 0, 29},
    {KEYID_SHIFT, {"shift"}, 0xffe1, 0xA0, 0, 42},
    {KEYID_ALT, {"alt"}, 0xffe9, 0xA4, 0, 56},
    {KEYID_SUPER, {"super", "win", "meta", "cmd"}, 0xffeb, 0x5B, 1, 125},
    {KEYID_RIGHT_CTRL, {"rctrl", "rightctrl"}, 0xffe4, 0xA3, 1, 97},
    {KEYID_RIGHT_SHIFT, {"rshift", "rightshift"}, 0xffe2, 0xA1, 0, 54},
    {KEYID_RIGHT_ALT, {"ralt", "rightalt", "altgr"}, 0xffea, 0xA5, 1, 100},
    {KEYID_RIGHT_SUPER, {"rsuper", "rightsuper"}, 0xffec, 0x5C, 1, 126},
    {KEYID_CAPS_LOCK, {"CapsLock"}, 0xffe5, 0x14, 0, 58},
    {KEYID_NUM_LOCK, {"NumLock"}, 0xff7f, 0x90, 1, 69},
    {KEYID_SCROLL_LOCK, {"ScrollLock"}, 0xff14, 0x91, 0, 70},
    {KEYID_PRINT_SCREEN, {"PrintScreen", "Print", "PrtSc"}, 0xff61, 0x2C, 1, 99},
    {KEYID_PAUSE, {"Pause"}, 0xff13, 0x13, 0, 119},
    {KEYID_MENU, {"Menu", "ContextMenu", "Apps"}, 0xff67, 0x5D, 1, 127},
    {KEYID_VOLUME_UP, {"VolumeUp"}, 0x1008ff13, 0xAF, 1, 115},
    {KEYID_VOLUME_DOWN, {"VolumeDown"}, 0x1008ff11, 0xAE, 1, 114},
    {KEYID_MUTE, {"Mute", "VolumeMute"}, 0x1008ff12, 0xAD, 1, 113},
    {KEYID_PLAY_PAUSE, {"PlayPause", "MediaPlayPause"}, 0x1008ff14, 0xB3, 1, 164},
    {KEYID_NEXT, {"Next", "MediaNext", "NextTrack"}, 0x1008ff17, 0xB0, 1, 163},
    {KEYID_PREVIOUS, {"Previous", "Prev", "MediaPrevious", "PreviousTrack"}, 0x1008ff16, 0xB1, 1, 165},
    {KEYID_STOP, {"Stop", "MediaStop"}, 0x1008ff15, 0xB2, 1, 166},
    {KEYID_BACK, {"Back", "BrowserBack"}, 0x1008ff26, 0xA6, 1, 158},
    {KEYID_FORWARD, {"Forward", "BrowserForward"}, 0x1008ff27, 0xA7, 1, 159},
    {KEYID_MINUS, {"minus"}, 0x002d, 0xBD, 0, 12},
    {KEYID_EQUAL, {"equal"}, 0x003d, 0xBB, 0, 13},
    {KEYID_COMMA, {"comma"}, 0x002c, 0xBC, 0, 51},
    {KEYID_PERIOD, {"period"}, 0x002e, 0xBE, 0, 52},
    {KEYID_SLASH, {"slash"}, 0x002f, 0xBF, 0, 53},
    {KEYID_BACKSLASH, {"backslash"}, 0x005c, 0xDC, 0, 43},
    {KEYID_SEMICOLON, {"semicolon"}, 0x003b, 0xBA, 0, 39},
    {KEYID_APOSTROPHE, {"apostrophe", "quote"}, 0x0027, 0xDE, 0, 40},
    {KEYID_BRACKET_LEFT, {"bracketleft"}, 0x005b, 0xDB, 0, 26},
    {KEYID_BRACKET_RIGHT, {"bracketright"}, 0x005d, 0xDD, 0, 27},
    {KEYID_GRAVE, {"grave", "backquote"}, 0x0060, 0xC0, 0, 41},
};

// Folds ASCII letters only, so 'Q' becomes 'q' while digits, punctuation and the bytes of UTF-8
// sequences stay as they are. Unlike tolower it does not depend on the locale and accepts negative
// char values.
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Compares len characters of name, which needs no NUL after them, with the whole of known. Both
// must end together: "esc" fails against "Escape" because known still has "ape" left at the final
// test, and "escape" fails against "Esc" because known ends inside the loop. Testing *known for 0
// first also keeps the loop from running past the end of known when name itself contains a NUL.
bool same_name(const char* name, size_t len, const char* known) {
  for (size_t i = 0; i < len; i++, known++)
    if (*known == 0 || lower(name[i]) != lower(*known)) return false;
  return *known == 0;
}

}  // namespace

// Gives null for KEYID_NONE and for values past the table, so a caller has to test the result
// before reading a code from it. The row belongs to the constant table and is never freed.
const key_row_t* key_row(key_id_t id) {
  if (id == KEYID_NONE || id >= KEYID_COUNT) return nullptr;
  return &rows[id];
}

// Searches in table order, and the first match wins, so a name given to two rows would only ever
// find the earlier one. "del" passes over "Delete" and matches the second name of KEYID_DELETE.
// Punctuation keys are found by word: "minus" gives KEYID_MINUS, "-" gives KEYID_NONE.
key_id_t key_by_name(const char* name, size_t len) {
  if (len == 0) return KEYID_NONE;
  // Unused name slots are null and come last, so the first null ends a row's list; the
  // KEY_NAMES_MAX bound is for a row that fills every slot.
  for (size_t i = 1; i < KEYID_COUNT; i++)
    for (size_t k = 0; k < KEY_NAMES_MAX && rows[i].names[k]; k++)
      if (same_name(name, len, rows[i].names[k])) return rows[i].id;
  return KEYID_NONE;
}

// Covers the left and right key of each pair. The lock keys are not counted, although they too
// change what other keys do, and KEYID_NONE gives false.
bool key_is_modifier(key_id_t id) {
  switch (id) {
    case KEYID_CTRL:
    case KEYID_SHIFT:
    case KEYID_ALT:
    case KEYID_SUPER:
    case KEYID_RIGHT_CTRL:
    case KEYID_RIGHT_SHIFT:
    case KEYID_RIGHT_ALT:
    case KEYID_RIGHT_SUPER: return true;
    default: return false;
  }
}

// Turns the key codes of a wheel profile (vk_hscroll, vk_zoom) into ids that named_key_event
// accepts. These are the codes without a side, which the table does not list: VK_CONTROL_KEY is
// 17, while the row of KEYID_CTRL has 0xA2 (162). A search of the rows would therefore miss them,
// and the switch picks the left key of each pair.
key_id_t key_of_profile_vk(uint8_t vk) {
  switch (vk) {
    case VK_SHIFT_KEY: return KEYID_SHIFT;
    case VK_CONTROL_KEY: return KEYID_CTRL;
    case VK_ALT_KEY: return KEYID_ALT;
    // A vk_hscroll of 0, meaning no key, ends here, as does any other code, even one the table
    // lists, such as 0x41. A caller must take KEYID_NONE as nothing to press.
    default: return KEYID_NONE;
  }
}
