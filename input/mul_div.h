// a * b / c computed in 64 bits and rounded half away from zero; -1 when c is 0 or
// the result does not fit in 32 bits (the desktop's own rounding rule).
#pragma once
#include <stdint.h>

int32_t mul_div(int32_t a, int32_t b, int32_t c);
