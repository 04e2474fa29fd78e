#include "platform/error_text.h"
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

uint32_t os_last_error() { return (uint32_t)errno; }
void os_set_last_error(uint32_t code) { errno = (int)code; }

// strerror's text with the line break the system messages of the reporter end with.
const wchar_t* os_error_text(uint32_t code, wchar_t* buf, size_t cap) {
  if (code == 0 || code > 4095 || cap < 2) return nullptr;
  char tmp[256];
  const char* s = strerror_r((int)code, tmp, sizeof tmp);  // GNU form returns the text
  if (!s || strncmp(s, "Unknown error", 13) == 0) return nullptr;
  swprintf(buf, cap, L"%s\n", s);
  return buf;
}
