// Keyboard bytes from a terminal, decoded into key-down records with Windows
// virtual-key codes. A terminal reports key presses only, never releases.
#pragma once
#include <stddef.h>
#include "platform/console.h"

// Virtual-key codes the decoder produces besides letters ('A'..'Z') and digits ('0'..'9').
enum : uint16_t {
  VK_NONE = 0,  // a key that has no code here (punctuation, non-ASCII text)
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_F1 = 0x70,  // F1..F12 are consecutive
};

// Decodes up to `n` bytes into at most `max` records; `*got` receives the number written.
// Returns the number of bytes used.
//
// ESC starts a sequence when it is followed by '[' (a control sequence, ended by a byte
// in 0x40..0x7E) or 'O' (one more byte): the whole sequence is one key (arrows, Home,
// End, F1..F12, ...) or, when unknown, none. ESC before any other byte is the Alt
// prefix of that key. Only an ESC with nothing after it is the Esc key.
//
// With `at_end` false, an unfinished sequence at the end of the bytes (a lone ESC, or a
// sequence without its last byte) is left unused so that the caller can wait for the
// rest. With `at_end` true, a lone ESC is Esc and an unfinished sequence is dropped.
size_t terminal_keys_decode(const unsigned char* bytes, size_t n, bool at_end, key_record_t* recs,
                            uint32_t max, uint32_t* got);
