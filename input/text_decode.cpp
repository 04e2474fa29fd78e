#include "input/text_decode.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t percent_decode(char* s, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    if (s[i] != '%') {
      s[out++] = s[i++];
      continue;
    }
    int hi = i + 1 < n ? hex_value(s[i + 1]) : -1;
    int lo = i + 2 < n ? hex_value(s[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      s[out++] = (char)(hi * 16 + lo);
      i += 3;
    } else {
      i += hi >= 0 ? 2 : 1;
    }
  }
  return out;
}

size_t utf8_next(const uint8_t* p, size_t n, uint32_t* cp) {
  *cp = NOT_A_CODE_POINT;
  uint8_t b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  size_t len;
  uint32_t v, least;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, v = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, v = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, v = b & 0x07, least = 0x10000;
  } else {
    return 1;
  }
  if (n < len) return 1;
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 1;
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  *cp = v;
  return len;
}
