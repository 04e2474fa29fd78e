#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <string>
#include "tests/tls/tls_test_support.h"
#include "tls/tls.h"

namespace {

struct load_cer_test : testing::Test {
  void SetUp() override {
    server_context_output();
    ASSERT_NE(ctx_server, nullptr);
    tls_ready = false;
  }
  static std::wstring path(const std::string& file) { return widen(scratch_dir() + "/" + file); }
  static X509* in_use() { return SSL_CTX_get0_certificate(ctx_server); }
};

TEST_F(load_cer_test, server_context_prints_the_library_version_line) {
  EXPECT_EQ(server_context_output(), std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n");
}

TEST_F(load_cer_test, neither_file_present) {
  output_capture cap;
  EXPECT_EQ(load_cer(path("absent_1.pem").c_str(), path("absent_1.pem").c_str()), -1);
  EXPECT_EQ(load_cer(path("absent_2.pem").c_str(), path("absent_2.pem").c_str()), -1);
  EXPECT_FALSE(tls_ready);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(load_cer_test, only_the_second_file_present) {
  std::wstring second = widen(identity(key_kind::ec).pem);
  EXPECT_EQ(load_cer(path("absent_1.pem").c_str(), path("absent_1.pem").c_str()), -1);
  EXPECT_FALSE(tls_ready);
  EXPECT_EQ(load_cer(second.c_str(), second.c_str()), 0);
  EXPECT_TRUE(tls_ready);
  EXPECT_EQ(X509_cmp(in_use(), identity(key_kind::ec).cert), 0);
}

TEST_F(load_cer_test, both_present_the_second_replaces_the_first) {
  EVP_PKEY* key1 = make_key(key_kind::ec);
  X509* cert1 = make_cert(key1, 86400L * 10);
  std::wstring first = widen(write_pem("both_1.pem", cert1, key1));
  std::wstring second = widen(identity(key_kind::ec).pem);
  EXPECT_EQ(load_cer(first.c_str(), first.c_str()), 0);
  EXPECT_TRUE(tls_ready);
  EXPECT_EQ(X509_cmp(in_use(), cert1), 0);
  EXPECT_EQ(load_cer(second.c_str(), second.c_str()), 0);
  EXPECT_EQ(X509_cmp(in_use(), identity(key_kind::ec).cert), 0);
  EXPECT_EQ(SSL_CTX_check_private_key(ctx_server), 1);
  X509_free(cert1);
  EVP_PKEY_free(key1);
}

TEST_F(load_cer_test, separate_certificate_and_key_files_and_kept_names) {
  const test_identity& id = identity(key_kind::ec);
  std::wstring cer = widen(write_pem("cert_only.pem", id.cert, nullptr));
  std::wstring key = widen(write_pem("key_only.pem", nullptr, id.key));
  EXPECT_EQ(load_cer(cer.c_str(), key.c_str()), 0);
  // Absent names keep the previous ones.
  EXPECT_EQ(load_cer(nullptr, nullptr), 0);
  EXPECT_EQ(std::string(tls_cer_utf8), scratch_dir() + "/cert_only.pem");
  EXPECT_EQ(std::string(tls_key_utf8), scratch_dir() + "/key_only.pem");
}

TEST_F(load_cer_test, pairs_that_do_not_load_whole_are_refused) {
  const test_identity& id = identity(key_kind::ec);
  EVP_PKEY* other = make_key(key_kind::ec);
  struct bad_file {
    const char* what;
    std::string file;
  };
  const bad_file cases[] = {
      {"key of another certificate", write_pem("mismatch.pem", id.cert, other)},
      {"certificate without key", write_pem("no_key.pem", id.cert, nullptr)},
      {"key without certificate", write_pem("no_cert.pem", nullptr, id.key)},
      {"not PEM", write_pem("empty.pem", nullptr, nullptr)},
  };
  for (const bad_file& c : cases) {
    tls_ready = false;
    std::wstring name = widen(c.file);
    EXPECT_EQ(load_cer(name.c_str(), name.c_str()), -1) << c.what;
    EXPECT_FALSE(tls_ready) << c.what;
  }
  EVP_PKEY_free(other);
}

// A pair that fails after another was loaded must not take the working pair's place:
// the flag stays on, so TLS has to go on working with the old pair.
TEST_F(load_cer_test, a_failed_load_keeps_the_pair_in_use) {
  const test_identity& id = identity(key_kind::ec);
  EVP_PKEY* key2 = make_key(key_kind::ec);
  X509* cert2 = make_cert(key2, 86400L);
  EVP_PKEY* stranger = make_key(key_kind::ec);
  std::wstring good = widen(id.pem);
  const std::string bad_files[] = {
      write_pem("second_mismatch.pem", cert2, stranger),
      write_pem("second_no_key.pem", cert2, nullptr),
  };
  for (const std::string& bad : bad_files) {
    ASSERT_EQ(load_cer(good.c_str(), good.c_str()), 0);
    std::wstring name = widen(bad);
    EXPECT_EQ(load_cer(name.c_str(), name.c_str()), -1) << bad;
    EXPECT_TRUE(tls_ready) << bad;
    EXPECT_EQ(X509_cmp(in_use(), id.cert), 0) << bad;
    EXPECT_EQ(SSL_CTX_check_private_key(ctx_server), 1) << bad;
  }
  X509_free(cert2);
  EVP_PKEY_free(key2);
  EVP_PKEY_free(stranger);
}

TEST_F(load_cer_test, expiry_warning) {
  struct expiry_case {
    const char* what;
    long not_after_s;
    std::string message;
  };
  const expiry_case cases[] = {
      {"three days ago", -3 * 86400L - 600, "certificate expired 3 days ago\n\n"},
      {"an hour ago", -3600, "certificate expired 0 days ago\n\n"},
      {"tomorrow", 86400L, ""},
  };
  EVP_PKEY* key = make_key(key_kind::ec);
  for (const expiry_case& c : cases) {
    X509* cert = make_cert(key, c.not_after_s);
    std::wstring name = widen(write_pem("expiry.pem", cert, key));
    tls_ready = false;
    output_capture cap;
    EXPECT_EQ(load_cer(name.c_str(), name.c_str()), 0) << c.what;
    EXPECT_EQ(cap.text(), c.message) << c.what;
    EXPECT_TRUE(tls_ready) << c.what;  // the certificate is used all the same
    X509_free(cert);
  }
  EVP_PKEY_free(key);
}

TEST_F(load_cer_test, names_outside_ascii_reach_the_file_system_as_utf8) {
  const test_identity& id = identity(key_kind::ec);
  // "schlüssel-€-😀.pem": two-, three- and four-byte characters.
  std::string utf8 = "schl\xC3\xBCssel-\xE2\x82\xAC-\xF0\x9F\x98\x80.pem";
  write_pem(utf8, id.cert, id.key);
  std::wstring name = widen(scratch_dir() + "/") + L"schl\u00FCssel-\u20AC-\U0001F600.pem";
  EXPECT_EQ(load_cer(name.c_str(), name.c_str()), 0);
  EXPECT_EQ(std::string(tls_cer_utf8), scratch_dir() + "/" + utf8);
  // The emoji, the fifth character from the end, as a surrogate pair.
  EXPECT_EQ(tls_cer[name.size() - 5], 0xD83D);
  EXPECT_EQ(tls_cer[name.size() - 4], 0xDE00);
  EXPECT_EQ(tls_cer[name.size() + 1], 0);
}

TEST_F(load_cer_test, names_longer_than_65535_units) {
  struct long_case {
    const char* what;
    std::wstring name;
    std::string message;  // for the certificate name; the key name's is alike
  };
  const long_case cases[] = {
      {"65,535 units", std::wstring(65535, L'a'), ""},
      {"65,536 units", std::wstring(65536, L'a'), "n_tls_t::load_cer()  tls_cer too long  65536/65535\n"},
      {"32,767 pairs and one unit", std::wstring(32767, L'\U0001F600') + L"a", ""},
      {"32,768 pairs", std::wstring(32768, L'\U0001F600'),
       "n_tls_t::load_cer()  tls_cer too long  65536/65535\n"},
  };
  for (const long_case& c : cases) {
    output_capture cap;
    EXPECT_EQ(load_cer(c.name.c_str(), nullptr), -1) << c.what;
    EXPECT_EQ(cap.text(), c.message) << c.what;
    EXPECT_EQ(tls_cer[0] == 0, !c.message.empty()) << c.what;  // too long: left empty
  }
  output_capture cap;
  EXPECT_EQ(load_cer(nullptr, std::wstring(70000, L'k').c_str()), -1);
  EXPECT_EQ(cap.text(), "n_tls_t::load_cer()  tls_key too long  70000/65535\n");
  EXPECT_EQ(tls_key[0], 0);
}

}  // namespace
