#include "platform/locale.h"
#include <locale.h>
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
