#include "platform/locale.h"
#include <locale.h>
#include <string.h>
#include <wctype.h>
#include "win_api.h"

// Runtimes that know locale names take "bg-BG"; the older system runtime knows the
// language by its English name and code page.
void os_set_engine_locale() {
  if (setlocale(LC_ALL, "bg-BG")) return;
  setlocale(LC_ALL, "Bulgarian_Bulgaria.1251");
}

void os_wcs_lower(wchar_t* s, size_t n) {
  if (wmemchr(s, 0, n)) {
    _wcslwr_s(s, n);
    return;
  }
  for (size_t i = 0; i < n; i++) s[i] = (wchar_t)towlower((wint_t)s[i]);
}

// The narrow arguments the runtime hands to main are in the ANSI code page.
int os_arg_to_wide(const char* text, wchar_t* out, size_t cap) {
  if (cap == 0 || cap > 0x7FFFFFFF) return -1;
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out, (int)cap);
  return n > 0 ? 0 : -1;
}
