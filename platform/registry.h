// Reads of the current user's registry values.
#pragma once
#include "platform/types.h"

enum : uint32_t {
  OS_REG_SZ = 1,
  OS_REG_BINARY = 3,
  OS_REG_DWORD = 4,
  OS_REG_QWORD = 11,
};
enum : uint32_t { OS_KEY_QUERY_VALUE = 1 };

typedef struct os_reg_key_object* os_reg_key;

// 0 and a key, or the error code (missing key).
uint32_t os_reg_open_current_user(const wchar_t* subkey, uint32_t access, os_reg_key* key);
// Reads a value: type, data (up to *size bytes) and its size. 0, or the error code
// (2 missing value, 234 when data is too small; *size then holds the size needed).
uint32_t os_reg_query(os_reg_key key, const wchar_t* name, uint32_t* type, uint8_t* data,
                      uint32_t* size);
void os_reg_close(os_reg_key key);
