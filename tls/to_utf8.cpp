#include "tls/tls.h"

namespace {

// Appends the k bytes of one character when they leave room for the terminator;
// otherwise ends the string where the character would have begun.
bool put(char* dst, uint64_t& o, const uint8_t* bytes, uint32_t k) {
  if (o + k >= TLS_NAME_UNITS) {
    dst[o] = 0;
    return false;
  }
  for (uint32_t i = 0; i < k; i++) dst[o + i] = (char)bytes[i];
  o += k;
  return true;
}

}  // namespace

uint64_t to_utf8(char* dst, const uint16_t* src) {
  if (!dst || !src) return 0;
  uint64_t o = 0;
  for (uint64_t i = 0;; i++) {
    uint32_t u = src[i];
    uint8_t b[4];
    uint32_t k;
    if (u < 0x80) {
      if (u == 0) {
        dst[o] = 0;
        return o;
      }
      b[0] = (uint8_t)u;
      k = 1;
    } else if (u < 0x800) {
      b[0] = (uint8_t)(0xC0 | (u >> 6));
      b[1] = (uint8_t)(0x80 | (u & 0x3F));
      k = 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      continue;  // a low surrogate without its high half
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      uint32_t v = src[i + 1];
      if (v == 0) {
        dst[o] = 0;
        return o;
      }
      uint32_t cp = 0x10000 + ((u & 0x3FF) << 10);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        cp += v & 0x3FF;
        i++;
      }
      b[0] = (uint8_t)(0xF0 | (cp >> 18));
      b[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
      b[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
      b[3] = (uint8_t)(0x80 | (cp & 0x3F));
      k = 4;
    } else {
      b[0] = (uint8_t)(0xE0 | (u >> 12));
      b[1] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
      b[2] = (uint8_t)(0x80 | (u & 0x3F));
      k = 3;
    }
    if (!put(dst, o, b, k)) return 0;
  }
}
