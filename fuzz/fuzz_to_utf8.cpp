// UTF-16 names to UTF-8 in the fixed 65,536-byte buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include "tls/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t units = size / 2;
  uint16_t* src = (uint16_t*)malloc((units + 1) * 2);
  memcpy(src, data, units * 2);
  src[units] = 0;
  char* dst = (char*)malloc(65536);
  uint64_t n = to_utf8(dst, src);
  if (n >= 65536 || (n > 0 && dst[n] != 0)) abort();
  free(dst);
  free(src);
  return 0;
}
