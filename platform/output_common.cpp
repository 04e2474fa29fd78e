// The parts of console output that are the same on every platform: the variadic entry
// points, narrow formatting, and the conversion of wide text to the locale's encoding.
// Each platform supplies out_write, out_set_sink and out_vfwprintf.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "platform/output.h"

size_t out_narrow(const wchar_t* w, size_t wn, char* out) {
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t o = 0;
  for (size_t i = 0; i < wn; i++) {
    size_t k = wcrtomb(out + o, w[i], &st);
    if (k == (size_t)-1) {
      memset(&st, 0, sizeof st);
      out[o++] = '?';
    } else {
      o += k;
    }
  }
  return o;
}

void out_wprintf(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  out_vfwprintf(OUT_STDOUT, fmt, ap);
  va_end(ap);
}

void out_fwprintf(int stream, const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  out_vfwprintf(stream, fmt, ap);
  va_end(ap);
}

void out_printf(const char* fmt, ...) {
  char small[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  if ((size_t)n < sizeof small) {
    out_write(OUT_STDOUT, small, (size_t)n);
    return;
  }
  char* big = (char*)malloc((size_t)n + 1);
  if (!big) return;
  va_start(ap, fmt);
  vsnprintf(big, (size_t)n + 1, fmt, ap);
  va_end(ap);
  out_write(OUT_STDOUT, big, (size_t)n);
  free(big);
}

int out_snprintf(char* dst, size_t cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(dst, cap, fmt, ap);
  va_end(ap);
  if (n < 0 || (size_t)n >= cap) return -1;
  return n;
}
