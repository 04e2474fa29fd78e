// One base64 encoder for both alphabets.
#include "crypt/base64.h"

namespace {

int64_t encode(const uint8_t* in, int64_t n, char* out, const char* alphabet, bool pad) {
  int64_t o = 0;
  for (int64_t i = 0; i < n; i += 3) {
    int64_t left = n - i;
    uint32_t v = (uint32_t)in[i] << 16;
    if (left > 1) v |= (uint32_t)in[i + 1] << 8;
    if (left > 2) v |= in[i + 2];
    int chars = left >= 3 ? 4 : (int)left + 1;
    for (int k = 0; k < chars; k++) out[o++] = alphabet[(v >> (18 - 6 * k)) & 63];
    if (pad)
      for (int k = chars; k < 4; k++) out[o++] = '=';
  }
  out[o] = 0;
  return o;
}

}  // namespace

int64_t base64_encode(const uint8_t* in, int64_t n, char* out) {
  return encode(in, n, out, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

int64_t base64url_encode(const uint8_t* in, int64_t n, char* out) {
  return encode(in, n, out, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}
