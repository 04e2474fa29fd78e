#include "crypt/n_crypt.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/output_capture.h"

namespace {

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

struct vector_case {
  uint32_t alg_id;
  const char* input;
  const char* digest;
};

const vector_case vectors[] = {
    {N_CRYPT_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {N_CRYPT_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {N_CRYPT_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {N_CRYPT_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {N_CRYPT_SHA1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {4, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {5, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {6, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
};

// Feeds the input in two pieces, so the digest also shows that pieces add up.
std::string digest_of(N_CRYPT& c, const char* input) {
  size_t n = strlen(input);
  size_t half = n / 2;
  EXPECT_EQ(0u, c.hash(0, input, half));
  EXPECT_EQ(0u, c.hash(0, input + half, n - half));
  EXPECT_EQ(0u, c.finish());
  return hex(c.txt_hashes[0], c.txt_length);
}

TEST(NCrypt, DigestsMatchPublishedVectorsAndLayoutIsOneBlock) {
  for (const vector_case& v : vectors) {
    SCOPED_TRACE(std::to_string(v.alg_id) + " " + v.input);
    N_CRYPT c{};
    c.reset();
    ASSERT_EQ(0u, c.init(v.alg_id));
    ASSERT_TRUE(c.ready);
    EXPECT_EQ(v.alg_id, c.alg_id);
    EXPECT_EQ(1u, c.ctx_count);
    EXPECT_EQ(strlen(v.digest) / 2, c.txt_length);
    EXPECT_EQ(OS_HASH_REUSABLE_FLAG, c.flags);

    // pointers, handles, objects, digests: in that order, without gaps
    uint8_t* base = (uint8_t*)c.txt_hashes;
    EXPECT_EQ(8u, c.ptr_length);
    EXPECT_EQ(c.txt_length, c.txt_length_all);
    EXPECT_EQ(16u + c.obj_length + c.txt_length, c.all_length);
    EXPECT_EQ((void*)(base + 8), (void*)c.ctx);
    EXPECT_EQ(base + 16 + c.obj_length, c.txt_hashes[0]);
    EXPECT_EQ((void*)(base + 16), (void*)c.ctx[0]);

    EXPECT_EQ(v.digest, digest_of(c, v.input));
    // The reusable context starts over after finishing.
    EXPECT_EQ(v.digest, digest_of(c, v.input));
    c.reset();
  }
}

TEST(NCrypt, InitAgainReplacesTheEarlierSet) {
  N_CRYPT c{};
  c.reset();
  ASSERT_EQ(0u, c.init(N_CRYPT_MD5));
  ASSERT_EQ(0u, c.hash(0, "half-fed", 8));
  // A second init starts from nothing: the half-fed MD5 context is gone.
  ASSERT_EQ(0u, c.init(N_CRYPT_SHA1));
  EXPECT_EQ(N_CRYPT_SHA1, c.alg_id);
  EXPECT_EQ(20u, c.txt_length);
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", digest_of(c, "abc"));
  c.reset();
}

TEST(NCrypt, ResetOfZeroedRecordOnlySetsLegacyId) {
  N_CRYPT c;
  memset(&c, 0, sizeof c);
  c.reset();
  N_CRYPT expected;
  memset(&expected, 0, sizeof expected);
  expected.alg_id = 32772;
  EXPECT_EQ(0, memcmp(&expected, &c, sizeof c));
}

TEST(NCrypt, NotReadyRecordRefusesHashAndFinish) {
  N_CRYPT c{};
  c.reset();
  ASSERT_EQ(0u, c.init(N_CRYPT_SHA1));
  c.reset();
  EXPECT_FALSE(c.ready);
  EXPECT_NE(0u, c.hash(0, "abc", 3));
  EXPECT_NE(0u, c.finish());
  EXPECT_EQ(nullptr, c.txt_hashes);

  // An index beyond the set is refused too, without touching anything.
  ASSERT_EQ(0u, c.init(N_CRYPT_SHA1));
  EXPECT_NE(0u, c.hash(1, "abc", 3));
  EXPECT_EQ("da39a3ee5e6b4b0d3255bfef95601890afd80709", digest_of(c, ""));
  c.reset();
}

TEST(NCrypt, UnknownAlgorithmIsReportedAndLeavesSetEmpty) {
  // 7 lies past the table; 32772 is the value reset leaves behind.
  for (uint32_t id : {7u, 32772u}) {
    SCOPED_TRACE(id);
    output_capture cap;
    N_CRYPT c{};
    c.reset();
    uint32_t st = c.init(id);
    EXPECT_NE(0u, st);
    EXPECT_FALSE(c.ready);
    EXPECT_EQ(nullptr, c.h_prov);
    EXPECT_EQ(nullptr, c.txt_hashes);
    // retried without the reusable flag before giving up
    EXPECT_EQ(0u, c.flags);
    const std::string out = cap.stdout_text();
    std::string first_line = "BCryptOpenAlgorithmProvider(&h_prov, N_CRYPT_ALG_ID[alg_id], NULL, flags)\n";
    EXPECT_EQ(first_line, out.substr(0, first_line.size()));
    std::string second = "   ^ERROR: " + std::to_string(st) + ", ";
    EXPECT_EQ(second, out.substr(first_line.size(), second.size()));
    c.reset();
  }
}

}  // namespace
