#include "input/mul_div.h"

int32_t mul_div(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = (int64_t)a * b;
  int64_t d = c;
  if (d < 0) {
    p = -p;
    d = -d;
  }
  int64_t q = p >= 0 ? (p + d / 2) / d : (p - d / 2) / d;
  if (q > INT32_MAX || q < -INT32_MAX) return -1;
  return (int32_t)q;
}
