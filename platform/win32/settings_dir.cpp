// Windows keeps no settings file for the program: its flags come from the command line,
// also when it starts at log-on (the Run key holds them).
#include "platform/settings_dir.h"
#include "win_api.h"

int32_t os_settings_dir(char* out, size_t cap) {
  if (cap) out[0] = 0;
  return -1;
}

int32_t os_read_small_file(const char* path, char* buf, size_t cap, size_t* len) {
  *len = 0;
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return (int32_t)GetLastError();
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || (uint64_t)size.QuadPart > cap) {
    CloseHandle(h);
    return -1;
  }
  int32_t rc = 0;
  while (*len < cap) {
    DWORD n = 0;
    DWORD want = cap - *len > 0x10000000 ? 0x10000000 : (DWORD)(cap - *len);
    if (!ReadFile(h, buf + *len, want, &n, nullptr)) {
      rc = (int32_t)GetLastError();
      break;
    }
    if (n == 0) break;
    *len += n;
  }
  CloseHandle(h);
  return rc;
}

bool os_file_missing(int32_t code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }
