#include "terminal_keys.h"

namespace {

const unsigned char ESC = 0x1B;

bool is_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// One plain byte (not ESC). Continuation bytes of multi-byte text give no key.
bool plain_key(unsigned char c, uint16_t* vk) {
  if (c >= 'a' && c <= 'z') {
    *vk = (uint16_t)(c - 'a' + 'A');
  } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    *vk = c;
  } else if (c == ' ') {
    *vk = VK_SPACE;
  } else if (c == '\r' || c == '\n') {
    *vk = VK_RETURN;
  } else if (c == '\t') {
    *vk = VK_TAB;
  } else if (c == 0x7F || c == 0x08) {
    *vk = VK_BACK;
  } else if (c >= 0x01 && c <= 0x1A) {
    *vk = (uint16_t)('A' + c - 1);  // Ctrl+letter
  } else if (c >= 0x80 && c <= 0xBF) {
    return false;
  } else {
    *vk = VK_NONE;
  }
  return true;
}

uint16_t tilde_key(unsigned param) {
  switch (param) {
    case 1: case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4: case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    case 11: case 12: case 13: case 14: case 15: return (uint16_t)(VK_F1 + param - 11);
    case 17: case 18: case 19: case 20: case 21: return (uint16_t)(VK_F1 + 5 + param - 17);
    case 23: case 24: return (uint16_t)(VK_F1 + 10 + param - 23);
    default: return VK_NONE;
  }
}

// The key of the final byte of a control sequence or an ESC O sequence.
uint16_t final_key(unsigned char f, bool ss3) {
  switch (f) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'P': case 'Q': case 'R': case 'S': return (uint16_t)(VK_F1 + f - 'P');
    case 'M': return ss3 ? VK_RETURN : VK_NONE;  // keypad Enter; ESC [ ... M is a mouse report
    case 'Z': return ss3 ? VK_NONE : VK_TAB;     // Shift+Tab
    default: return VK_NONE;
  }
}

struct decoder_t {
  const unsigned char* bytes;
  size_t n;
  key_record_t* recs;
  uint32_t max;
  uint32_t got;

  void emit(uint16_t vk) {
    recs[got].event_type = CONSOLE_KEY_EVENT;
    recs[got].key_down = true;
    recs[got].vk = vk;
    got++;
  }
};

enum seq_result { SEQ_DONE, SEQ_UNFINISHED, SEQ_BROKEN };

// Control sequence starting at bytes[i] (just after ESC [). On SEQ_DONE and SEQ_BROKEN
// *end is where decoding goes on; SEQ_BROKEN means a byte that cannot be inside a
// sequence cut it short, and that byte is decoded as itself.
seq_result control_sequence(decoder_t& d, size_t i, size_t* end, uint16_t* vk) {
  if (i < d.n && d.bytes[i] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
    if (i + 1 >= d.n) return SEQ_UNFINISHED;
    unsigned char c = d.bytes[i + 1];
    *vk = (c >= 'A' && c <= 'E') ? (uint16_t)(VK_F1 + c - 'A') : (uint16_t)VK_NONE;
    *end = i + 2;
    return SEQ_DONE;
  }
  unsigned param = 0;
  bool first_param = true;
  bool private_marker = false;  // ESC [ < ... and the like are reports, not keys
  for (; i < d.n; i++) {
    unsigned char c = d.bytes[i];
    if (c >= '0' && c <= '9') {
      if (first_param && param < 1000) param = param * 10 + (unsigned)(c - '0');
    } else if (c >= 0x3A && c <= 0x3F) {
      if (c >= 0x3C) private_marker = true;
      first_param = false;  // ';' and the private markers end the first parameter
    } else if (c >= 0x20 && c <= 0x2F) {
      first_param = false;  // intermediate bytes
    } else if (is_final(c)) {
      *vk = private_marker ? (uint16_t)VK_NONE : c == '~' ? tilde_key(param) : final_key(c, false);
      *end = i + 1;
      return SEQ_DONE;
    } else {
      *end = i;
      return SEQ_BROKEN;
    }
  }
  return SEQ_UNFINISHED;
}

}  // namespace

size_t terminal_keys_decode(const unsigned char* bytes, size_t n, bool at_end, key_record_t* recs,
                            uint32_t max, uint32_t* got) {
  decoder_t d{bytes, n, recs, max, 0};
  size_t i = 0;
  while (i < n && d.got < max) {
    unsigned char c = bytes[i];
    if (c != ESC) {
      uint16_t vk;
      if (plain_key(c, &vk)) d.emit(vk);
      i++;
      continue;
    }
    if (i + 1 >= n) {  // a lone ESC: Esc, unless more may follow
      if (!at_end) break;
      d.emit(VK_ESCAPE);
      i++;
      continue;
    }
    unsigned char next = bytes[i + 1];
    if (next == '[') {
      size_t end = n;
      uint16_t vk = VK_NONE;
      seq_result r = control_sequence(d, i + 2, &end, &vk);
      if (r == SEQ_UNFINISHED) {
        if (!at_end) break;
        i = n;  // the rest never came: drop the partial sequence
        continue;
      }
      if (r == SEQ_DONE && vk != VK_NONE) d.emit(vk);
      i = end;
    } else if (next == 'O') {
      if (i + 2 >= n) {
        if (!at_end) break;
        i = n;
        continue;
      }
      unsigned char f = bytes[i + 2];
      if (is_final(f)) {
        uint16_t vk = final_key(f, true);
        if (vk != VK_NONE) d.emit(vk);
        i += 3;
      } else {
        d.emit('O');  // Alt+Shift+O, then whatever follows
        i += 2;
      }
    } else {
      i++;  // Alt prefix: the next byte is the key
    }
  }
  *got = d.got;
  return i;
}
