// The log-on command is the value "swipehost" under the current user's Run key: the
// program's full path, quoted, and the arguments it was started with, each quoted by the
// rules the C runtime uses to split them again.
#include "platform/autostart.h"
#include <string>
#include "win_api.h"
#include <shellapi.h>

const wchar_t os_autostart_place[] = L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

namespace {

const wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t value_name[] = L"swipehost";

void append_quoted(std::wstring* out, const wchar_t* arg) {
  if (!out->empty()) *out += L' ';
  if (*arg && !wcspbrk(arg, L" \t\n\v\"")) {
    *out += arg;
    return;
  }
  *out += L'"';
  size_t backslashes = 0;
  for (const wchar_t* p = arg;; p++) {
    if (*p == L'\\') {
      backslashes++;
      continue;
    }
    if (!*p) {
      out->append(backslashes * 2, L'\\');  // doubled: the closing quote stays a quote
      break;
    }
    if (*p == L'"') {
      out->append(backslashes * 2 + 1, L'\\');
    } else {
      out->append(backslashes, L'\\');
    }
    backslashes = 0;
    *out += *p;
  }
  *out += L'"';
}

}  // namespace

int32_t os_autostart_install(int argc, char** argv, int skip, wchar_t* command, size_t cap) {
  if (cap) command[0] = 0;
  wchar_t exe[32768];
  DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
  if (n == 0 || n >= sizeof exe / sizeof exe[0]) return n ? (int32_t)ERROR_INSUFFICIENT_BUFFER : (int32_t)GetLastError();
  std::wstring line;
  line += L'"';
  line += exe;
  line += L'"';
  // The wide command line holds the arguments as typed; argv has them in the ANSI code
  // page, which may have lost characters. Both are split by the same rules.
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  if (!wargv) return (int32_t)GetLastError();
  for (int i = 1; i < wargc && i < argc; i++)
    if (i != skip) append_quoted(&line, wargv[i]);
  LocalFree(wargv);

  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return (int32_t)rc;
  rc = RegSetValueExW(key, value_name, 0, REG_SZ, (const BYTE*)line.c_str(),
                      (DWORD)((line.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return (int32_t)rc;
  if (cap) {
    size_t k = line.size() < cap - 1 ? line.size() : cap - 1;
    wmemcpy(command, line.c_str(), k);
    command[k] = 0;
  }
  return 0;
}

int32_t os_autostart_remove(bool* was_there) {
  *was_there = false;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return 0;
  if (rc != ERROR_SUCCESS) return (int32_t)rc;
  rc = RegDeleteValueW(key, value_name);
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) return 0;
  if (rc != ERROR_SUCCESS) return (int32_t)rc;
  *was_there = true;
  return 0;
}
