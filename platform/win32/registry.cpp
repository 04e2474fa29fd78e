// The current user's registry.
#include "platform/registry.h"
#include "win_api.h"

uint32_t os_reg_open_current_user(const wchar_t* subkey, uint32_t access, os_reg_key* key) {
  HKEY k = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, access, &k);
  *key = rc == ERROR_SUCCESS ? (os_reg_key)k : nullptr;
  return (uint32_t)rc;
}

uint32_t os_reg_query(os_reg_key key, const wchar_t* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  DWORD t = 0;
  DWORD n = size ? *size : 0;
  LONG rc = RegQueryValueExW((HKEY)key, name, nullptr, type ? &t : nullptr, data, size ? &n : nullptr);
  if (type && (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA)) *type = t;
  if (size) *size = n;
  return (uint32_t)rc;
}

void os_reg_close(os_reg_key key) {
  if (key) RegCloseKey((HKEY)key);
}
