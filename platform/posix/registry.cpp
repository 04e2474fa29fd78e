// The current user's registry on POSIX: a registry export file at
// ${XDG_CONFIG_HOME:-$HOME/.config}/swipehost/HKEY_CURRENT_USER.reg, read afresh at
// every open like the live registry. A missing file or key is silent; every line that
// cannot be read is named with its file and line number.
#include "platform/registry.h"
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <string>
#include "platform/output.h"
#include "reg_file.h"

enum : uint32_t {
  REG_ERROR_NOT_FOUND = 2,
  REG_ERROR_INVALID_HANDLE = 6,
  REG_ERROR_INVALID_PARAMETER = 87,
  REG_ERROR_MORE_DATA = 234,
};

struct os_reg_key_object {
  reg_key_t key;
};

namespace {

const size_t FILE_LIMIT = 16 << 20;

std::string file_path() {
  const char* config = getenv("XDG_CONFIG_HOME");
  std::string dir;
  if (config && config[0] == '/') {
    dir = config;
  } else {
    const char* home = getenv("HOME");
    if (!home || !home[0]) return std::string();
    dir = std::string(home) + "/.config";
  }
  return dir + "/swipehost/HKEY_CURRENT_USER.reg";
}

// The file's bytes; false when there is no file to read. Only regular files are read,
// so a pipe or device placed there cannot stall the start.
bool read_file(const std::string& path, std::string* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      out_wprintf(L"!! " FMT_HS L": cannot open this file, ignored\n", path.c_str());
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= FILE_LIMIT;
  bytes->clear();
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    bytes->append(buf, (size_t)n);
    if (bytes->size() > FILE_LIMIT) ok = false;
  }
  close(fd);
  if (!ok) out_wprintf(L"!! " FMT_HS L": cannot read this file, ignored\n", path.c_str());
  return ok;
}

}  // namespace

uint32_t os_reg_open_current_user(const wchar_t* subkey, uint32_t access, os_reg_key* key) {
  *key = nullptr;
  std::string path = file_path();
  std::string bytes;
  if (path.empty() || !read_file(path, &bytes)) return REG_ERROR_NOT_FOUND;

  reg_file_t file;
  file.parse((const uint8_t*)bytes.data(), bytes.size());
  for (uint32_t line : file.bad_lines)
    out_wprintf(L"!! " FMT_HS L":%u: cannot read this line, ignored\n", path.c_str(), line);

  std::wstring wanted = L"HKEY_CURRENT_USER";
  if (subkey && subkey[0]) wanted += std::wstring(L"\\") + subkey;
  if (!file.has_key(wanted)) return REG_ERROR_NOT_FOUND;

  os_reg_key_object* k = new (std::nothrow) os_reg_key_object();
  if (!k) return (uint32_t)ENOMEM;
  if (const reg_key_t* found = file.find_key(wanted)) k->key = *found;
  k->key.path = wanted;
  *key = k;
  return 0;
}

uint32_t os_reg_query(os_reg_key key, const wchar_t* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  if (!key) return REG_ERROR_INVALID_HANDLE;
  if (data && !size) return REG_ERROR_INVALID_PARAMETER;
  const reg_value_t* v = key->key.find(name ? std::wstring(name) : std::wstring());
  if (!v) return REG_ERROR_NOT_FOUND;
  if (type) *type = v->type;
  uint32_t needed = (uint32_t)v->data.size();
  if (!size) return 0;
  if (data && *size < needed) {
    *size = needed;
    return REG_ERROR_MORE_DATA;
  }
  if (data && needed) memcpy(data, v->data.data(), needed);
  *size = needed;
  return 0;
}

void os_reg_close(os_reg_key key) { delete key; }
