#include "platform/error_text.h"
#include <string.h>
#include "win_api.h"

uint32_t os_last_error() { return GetLastError(); }
void os_set_last_error(uint32_t code) { SetLastError(code); }

// The system's own message text, which ends with its line break. A text longer than the
// caller's buffer is cut.
const wchar_t* os_error_text(uint32_t code, wchar_t* buf, size_t cap) {
  DWORD saved = GetLastError();
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                           nullptr, code, 0, (LPWSTR)&text, 0, nullptr);
  const wchar_t* result = nullptr;
  if (n > 0 && text && cap > 0) {
    size_t k = n < cap - 1 ? n : cap - 1;
    memcpy(buf, text, k * sizeof(wchar_t));
    buf[k] = 0;
    result = buf;
  }
  if (text) LocalFree(text);
  SetLastError(saved);
  return result;
}
