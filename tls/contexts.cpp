#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include "platform/output.h"
#include "tls/tls.h"

SSL_CTX* ctx_server = nullptr;
SSL_CTX* ctx_client = nullptr;
std::atomic<bool> tls_ready{false};

void create_contexts(bool listen) {
  if (tls_library_init() != 0) {
    out_wprintf(L"cannot set up the TLS library\n\n");
    return;
  }
  if (listen && !tls_ready) {
    out_wprintf(FMT_HS L"\n", OpenSSL_version(OPENSSL_VERSION));
    ctx_server = SSL_CTX_new(TLS_server_method());
    if (!ctx_server) {
      out_wprintf(L"cannot create server SSL context\n\n");
      return;
    }
    SSL_CTX_set_min_proto_version(ctx_server, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx_server, "CHACHA20:ECDHE+AESGCM:ECDHE+SHA384:ECDHE+SHA1:!CAMELLIA:!AES128");
    SSL_CTX_set_ciphersuites(ctx_server, "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
    SSL_CTX_set_options(ctx_server, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_security_level(ctx_server, 2);
  } else if (!listen && !ctx_client) {
    out_wprintf(FMT_HS L"\n", OpenSSL_version(OPENSSL_VERSION));
    ctx_client = SSL_CTX_new(TLS_client_method());
    if (!ctx_client) out_wprintf(L"cannot create client SSL context\n\n");
  }
}
