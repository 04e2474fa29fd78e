#include "platform/locale.h"
#include <locale.h>
#include <stdint.h>
#include <wctype.h>

// The engine's language is Bulgarian; where that locale is not installed a UTF-8 locale
// still converts wide text and lower-cases paths correctly.
void os_set_engine_locale() {
  if (setlocale(LC_ALL, "bg_BG.UTF-8")) return;
  if (setlocale(LC_ALL, "C.UTF-8")) return;
  setlocale(LC_ALL, "");
}

void os_wcs_lower(wchar_t* s, size_t n) {
  for (size_t i = 0; i < n && s[i]; i++) s[i] = (wchar_t)towlower((wint_t)s[i]);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
int os_arg_to_wide(const char* text, wchar_t* out, size_t cap) {
  const unsigned char* p = (const unsigned char*)text;
  size_t o = 0;
  while (*p) {
    uint32_t c = *p++;
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return -1;
    if (more) c &= 0x3F >> more;
    for (int k = 0; k < more; k++) {
      if ((*p & 0xC0) != 0x80) return -1;
      c = c << 6 | (*p++ & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    if (o + 1 >= cap) return -1;
    out[o++] = (wchar_t)c;
  }
  if (cap == 0) return -1;
  out[o] = 0;
  return 0;
}
