// The system hash provider behind the platform's hash interface.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "platform/hash.h"
#include "win_api.h"

namespace {

std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Wine's provider keeps its hash objects in memory of its own and takes any object size.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

uint32_t property(os_hash_alg alg, const wchar_t* name) {
  uint32_t v = 0, got = 0;
  EXPECT_EQ(os_hash_get_property(alg, name, (uint8_t*)&v, sizeof v, &got, 0), 0u);
  EXPECT_EQ(got, 4u);
  return v;
}

// The context lives in the caller's memory, and with the reusable flag it starts over
// after every digest.
TEST(WinHash, ContextLivesInTheCallersMemoryAndIsReusable) {
  struct {
    const wchar_t* name;
    uint32_t length;
    const char* abc;
  } algs[] = {{L"SHA1", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
              {L"MD5", 16, "900150983cd24fb0d6963f7d28e17f72"}};
  for (auto& a : algs) {
    SCOPED_TRACE(a.abc);
    os_hash_alg alg = nullptr;
    ASSERT_EQ(os_hash_open_algorithm(&alg, a.name, nullptr, OS_HASH_REUSABLE_FLAG), 0u);
    uint32_t object_length = property(alg, OS_HASH_OBJECT_LENGTH);
    EXPECT_EQ(property(alg, OS_HASH_LENGTH), a.length);
    ASSERT_GT(object_length, 0u);
    std::vector<uint8_t> object(object_length, 0xA5);
    os_hash h = nullptr;
    ASSERT_EQ(os_hash_create(alg, &h, object.data(), object_length, nullptr, 0, OS_HASH_REUSABLE_FLAG), 0u);
    if (!under_wine()) {
      EXPECT_NE(object, std::vector<uint8_t>(object_length, 0xA5)) << "the system wrote its context there";
    }
    for (int round = 0; round < 2; round++) {
      uint8_t out[20];
      ASSERT_EQ(os_hash_data(h, (const uint8_t*)"ab", 2, 0), 0u);
      ASSERT_EQ(os_hash_data(h, (const uint8_t*)"c", 1, 0), 0u);
      ASSERT_EQ(os_hash_finish(h, out, a.length, 0), 0u);
      EXPECT_EQ(hex(out, a.length), a.abc);
    }
    EXPECT_EQ(os_hash_destroy(h), 0u);
    EXPECT_EQ(os_hash_close_algorithm(alg, 0), 0u);
  }
}

TEST(WinHash, RefusalsCarryTheSystemsStatus) {
  os_hash_alg alg = (os_hash_alg)1;
  EXPECT_NE(os_hash_open_algorithm(&alg, L"NO-SUCH-HASH", nullptr, 0), 0u);
  EXPECT_EQ(alg, nullptr);
  ASSERT_EQ(os_hash_open_algorithm(&alg, L"SHA1", nullptr, 0), 0u);
  uint32_t object_length = property(alg, OS_HASH_OBJECT_LENGTH);
  std::vector<uint8_t> object(object_length);
  if (!under_wine()) {
    os_hash h = (os_hash)1;
    EXPECT_NE(os_hash_create(alg, &h, object.data(), object_length / 2, nullptr, 0, 0), 0u) << "object too small";
    EXPECT_EQ(h, nullptr);
  }
  uint32_t needed = 0;
  os_hash_get_property(alg, OS_HASH_LENGTH, nullptr, 0, &needed, 0);
  EXPECT_EQ(needed, 4u) << "asking without a buffer tells the size";
  EXPECT_EQ(os_hash_close_algorithm(alg, 0), 0u);
}

}  // namespace
