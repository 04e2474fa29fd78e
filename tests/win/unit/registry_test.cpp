// The current user's registry behind the platform's registry interface.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include "platform/registry.h"
#include "win_api.h"

namespace {

struct test_key_t {
  std::wstring path;
  HKEY key = nullptr;
  test_key_t() {
    wchar_t p[96];
    swprintf(p, 96, L"SOFTWARE\\swipehost-test\\%lu", (unsigned long)GetCurrentProcessId());
    path = p;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, p, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  }
  void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, (const BYTE*)data, size), 0);
  }
  ~test_key_t() {
    RegCloseKey(key);
    RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
  }
};

TEST(WinRegistry, ValuesComeWithTheirTypeAndSize) {
  test_key_t k;
  DWORD zero = 0;
  unsigned long long wide = 5;
  k.set(L"dword", REG_DWORD, &zero, 4);
  k.set(L"text", REG_SZ, L"0", 4);
  k.set(L"qword", REG_QWORD, &wide, 8);

  os_reg_key key = nullptr;
  ASSERT_EQ(os_reg_open_current_user(k.path.c_str(), OS_KEY_QUERY_VALUE, &key), 0u);
  ASSERT_NE(key, nullptr);
  struct {
    const wchar_t* name;
    uint32_t type;
    uint32_t size;
  } cases[] = {{L"dword", OS_REG_DWORD, 4}, {L"text", OS_REG_SZ, 4}, {L"qword", OS_REG_QWORD, 8}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    uint8_t data[16];
    uint32_t type = 0, size = sizeof data;
    EXPECT_EQ(os_reg_query(key, c.name, &type, data, &size), 0u);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
  }
  // A buffer too small for the value: 234, with the size needed.
  uint8_t four[4];
  uint32_t type = 0, size = sizeof four;
  EXPECT_EQ(os_reg_query(key, L"qword", &type, four, &size), 234u);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(os_reg_query(key, L"missing", &type, four, &size), 2u);
  os_reg_close(key);
}

TEST(WinRegistry, MissingKeyOpensNothing) {
  os_reg_key key = (os_reg_key)1;
  EXPECT_EQ(os_reg_open_current_user(L"SOFTWARE\\swipehost-test\\no such key", OS_KEY_QUERY_VALUE, &key), 2u);
  EXPECT_EQ(key, nullptr);
}

}  // namespace
