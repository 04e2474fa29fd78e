#include "platform/hash.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <string.h>

#include <vector>

namespace {

struct provider {
  os_hash_alg alg = nullptr;
  explicit provider(const wchar_t* name, uint32_t flags = 0) {
    EXPECT_EQ(0u, os_hash_open_algorithm(&alg, name, nullptr, flags));
  }
  ~provider() {
    if (alg) {
      EXPECT_EQ(0u, os_hash_close_algorithm(alg, 0));
    }
  }
  uint32_t property(const wchar_t* name) {
    uint32_t v = 0, size = 0;
    EXPECT_EQ(0u, os_hash_get_property(alg, name, (uint8_t*)&v, sizeof v, &size, 0));
    EXPECT_EQ(4u, size);
    return v;
  }
};

const uint8_t sha1_abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};

TEST(HashProvider, UnknownNamesAreRefusedWithoutLeavingLibraryErrors) {
  const wchar_t* names[] = {L"", L"NOPE", L"SHA1 ", L"SHA\u00e91", L"AES",
                            L"SHA1SHA1SHA1SHA1SHA1SHA1SHA1SHA1SHA1SHA1"};
  for (const wchar_t* name : names) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    ERR_clear_error();
    os_hash_alg alg = reinterpret_cast<os_hash_alg>(&alg);
    EXPECT_NE(0u, os_hash_open_algorithm(&alg, name, nullptr, 0));
    EXPECT_EQ(nullptr, alg);
    // A TLS call on this thread would otherwise take a stale error for its own.
    EXPECT_EQ(0ul, ERR_peek_error());
  }
  os_hash_alg alg;
  EXPECT_NE(0u, os_hash_open_algorithm(&alg, nullptr, nullptr, 0));
  EXPECT_NE(0u, os_hash_open_algorithm(&alg, L"SHA1", L"some other provider", 0));
  EXPECT_NE(0u, os_hash_open_algorithm(&alg, L"SHA1", nullptr, 0x8));
}

TEST(HashProvider, PropertiesAndTheirSizes) {
  provider p(L"SHA256");
  EXPECT_EQ(32u, p.property(OS_HASH_LENGTH));
  EXPECT_GT(p.property(OS_HASH_OBJECT_LENGTH), 0u);

  uint32_t size = 0;
  EXPECT_EQ(0u, os_hash_get_property(p.alg, OS_HASH_LENGTH, nullptr, 0, &size, 0));
  EXPECT_EQ(4u, size);
  uint8_t small[3] = {0x55, 0x55, 0x55};
  EXPECT_NE(0u, os_hash_get_property(p.alg, OS_HASH_LENGTH, small, sizeof small, &size, 0));
  EXPECT_EQ(0x55, small[0]);
  EXPECT_NE(0u, os_hash_get_property(p.alg, L"BlockLength", (uint8_t*)&size, 4, &size, 0));
}

TEST(HashProvider, ObjectInCallerMemoryAtAnyAlignment) {
  provider p(L"SHA1");
  uint32_t obj = p.property(OS_HASH_OBJECT_LENGTH);
  std::vector<uint8_t> area(obj + 1);
  os_hash h = nullptr;
  EXPECT_NE(0u, os_hash_create(p.alg, &h, area.data() + 1, obj - 1, nullptr, 0, 0));  // too small
  const uint8_t key[1] = {1};
  EXPECT_NE(0u, os_hash_create(p.alg, &h, area.data() + 1, obj, key, 1, 0));  // keyed: not offered
  ASSERT_EQ(0u, os_hash_create(p.alg, &h, area.data() + 1, obj, nullptr, 0, 0));
  EXPECT_EQ((void*)(area.data() + 1), (void*)h);
  ASSERT_EQ(0u, os_hash_data(h, (const uint8_t*)"abc", 3, 0));
  uint8_t out[21];
  EXPECT_NE(0u, os_hash_finish(h, out, 21, 0));  // size must match the digest
  ASSERT_EQ(0u, os_hash_finish(h, out, 20, 0));
  EXPECT_EQ(0, memcmp(sha1_abc, out, 20));
  // Not reusable: the finished context takes nothing more.
  EXPECT_NE(0u, os_hash_data(h, (const uint8_t*)"abc", 3, 0));
  EXPECT_NE(0u, os_hash_finish(h, out, 20, 0));
  EXPECT_EQ(0u, os_hash_destroy(h));
  EXPECT_NE(0u, os_hash_destroy(h));
  EXPECT_NE(0u, os_hash_data(h, (const uint8_t*)"abc", 3, 0));
}

TEST(HashProvider, ReusableContextStartsOverAfterFinish) {
  // The flag may come from the provider or from the context.
  for (int from_provider = 0; from_provider < 2; ++from_provider) {
    provider p(L"SHA1", from_provider ? OS_HASH_REUSABLE_FLAG : 0);
    std::vector<uint8_t> area(p.property(OS_HASH_OBJECT_LENGTH));
    os_hash h = nullptr;
    ASSERT_EQ(0u, os_hash_create(p.alg, &h, area.data(), (uint32_t)area.size(), nullptr, 0,
                                 from_provider ? 0 : OS_HASH_REUSABLE_FLAG));
    for (int round = 0; round < 2; ++round) {
      uint8_t out[20];
      ASSERT_EQ(0u, os_hash_data(h, (const uint8_t*)"ab", 2, 0));
      ASSERT_EQ(0u, os_hash_data(h, (const uint8_t*)"c", 1, 0));
      ASSERT_EQ(0u, os_hash_finish(h, out, 20, 0));
      EXPECT_EQ(0, memcmp(sha1_abc, out, 20)) << "round " << round;
    }
    EXPECT_EQ(0u, os_hash_destroy(h));
  }
}

}  // namespace
