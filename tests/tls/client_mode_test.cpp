// In client mode no server context exists: nothing can be loaded or opened.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <string>
#include "tests/tls/tls_test_support.h"
#include "tls/tls.h"

namespace {

TEST(client_mode, creates_only_the_client_context) {
  std::wstring name = widen(identity(key_kind::ec).pem);
  {
    output_capture cap;
    create_contexts(false);
    EXPECT_EQ(cap.text(), std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n");
  }
  EXPECT_NE(ctx_client, nullptr);
  EXPECT_EQ(ctx_server, nullptr);
  SSL_CTX* made = ctx_client;
  {
    output_capture cap;
    create_contexts(false);  // made once
    EXPECT_EQ(cap.text(), "");
    EXPECT_EQ(ctx_client, made);
  }
  EXPECT_EQ(load_cer(name.c_str(), name.c_str()), -1);
  EXPECT_EQ(load_cer(name.c_str(), name.c_str()), -1);
  EXPECT_FALSE(tls_ready);

  n_tls_t t;
  t.construct();
  EXPECT_EQ(t.open(), -1);
  EXPECT_EQ(t.ssl.load(), nullptr);
  EXPECT_EQ(t.rbio, nullptr);
  EXPECT_EQ(t.wbio, nullptr);
  EXPECT_EQ(t.handshake(), -1);
  t.reset();
}

}  // namespace
