// The named keys of the command language: one portable id per key, and for each the
// names the phone may send and the key's code on every desktop we inject into.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Portable key ids. 0 is no key; the values are stable, so backends may index tables
// by them. Left modifiers are the plain names ("ctrl"); right ones are separate keys.
enum key_id_t : uint16_t {
  KEYID_NONE = 0,
  KEYID_A, KEYID_B, KEYID_C, KEYID_D, KEYID_E, KEYID_F, KEYID_G, KEYID_H, KEYID_I, KEYID_J, KEYID_K,
  KEYID_L, KEYID_M, KEYID_N, KEYID_O, KEYID_P, KEYID_Q, KEYID_R, KEYID_S, KEYID_T, KEYID_U, KEYID_V,
  KEYID_W, KEYID_X, KEYID_Y, KEYID_Z,
  KEYID_0, KEYID_1, KEYID_2, KEYID_3, KEYID_4, KEYID_5, KEYID_6, KEYID_7, KEYID_8, KEYID_9,
  KEYID_ENTER, KEYID_TAB, KEYID_ESCAPE, KEYID_BACKSPACE, KEYID_DELETE, KEYID_INSERT,
  KEYID_HOME, KEYID_END, KEYID_PAGE_UP, KEYID_PAGE_DOWN,
  KEYID_LEFT, KEYID_RIGHT, KEYID_UP, KEYID_DOWN, KEYID_SPACE,
  KEYID_F1, KEYID_F2, KEYID_F3, KEYID_F4, KEYID_F5, KEYID_F6, KEYID_F7, KEYID_F8, KEYID_F9, KEYID_F10,
  KEYID_F11, KEYID_F12, KEYID_F13, KEYID_F14, KEYID_F15, KEYID_F16, KEYID_F17, KEYID_F18, KEYID_F19,
  KEYID_F20, KEYID_F21, KEYID_F22, KEYID_F23, KEYID_F24,
  KEYID_CTRL, KEYID_SHIFT, KEYID_ALT, KEYID_SUPER,
  KEYID_RIGHT_CTRL, KEYID_RIGHT_SHIFT, KEYID_RIGHT_ALT, KEYID_RIGHT_SUPER,
  KEYID_CAPS_LOCK, KEYID_NUM_LOCK, KEYID_SCROLL_LOCK, KEYID_PRINT_SCREEN, KEYID_PAUSE, KEYID_MENU,
  KEYID_VOLUME_UP, KEYID_VOLUME_DOWN, KEYID_MUTE, KEYID_PLAY_PAUSE, KEYID_NEXT, KEYID_PREVIOUS,
  KEYID_STOP, KEYID_BACK, KEYID_FORWARD,
  KEYID_MINUS, KEYID_EQUAL, KEYID_COMMA, KEYID_PERIOD, KEYID_SLASH, KEYID_BACKSLASH,
  KEYID_SEMICOLON, KEYID_APOSTROPHE, KEYID_BRACKET_LEFT, KEYID_BRACKET_RIGHT, KEYID_GRAVE,
  KEYID_COUNT
};

enum : size_t { KEY_NAMES_MAX = 4 };

// One named key. The punctuation keys are the ones of a US layout's positions: on
// another layout they are where those keys are, whatever they print there.
struct key_row_t {
  key_id_t id;
  const char* names[KEY_NAMES_MAX];  // first the documented name, then other accepted names; rest null
  uint32_t keysym;                   // X keysym
  uint8_t vk;                        // Windows virtual-key code
  uint8_t vk_extended;               // 1: the key is sent with the Windows extended-key flag
  uint16_t evdev;                    // Linux input event code (KEY_...)
};

// The row of a key, or null for KEYID_NONE and values outside the table.
const key_row_t* key_row(key_id_t id);

// The key with this name, compared without regard to ASCII case; len bytes from name
// (no terminator needed). KEYID_NONE when no key has that name.
key_id_t key_by_name(const char* name, size_t len);

// Ctrl, Shift, Alt and Super, left or right.
bool key_is_modifier(key_id_t id);

// The modifier a wheel profile names by its Windows virtual-key code (VK_SHIFT_KEY,
// VK_CONTROL_KEY, VK_ALT_KEY), for the backends that press keys by other codes;
// KEYID_NONE for any other code.
key_id_t key_of_profile_vk(uint8_t vk);
