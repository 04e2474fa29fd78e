// The transport of a build without a TLS library: every connection is plain. No context
// is ever made, so tls_ready stays false and a ClientHello is turned away like any other
// request that is not an upgrade.
#include <stdio.h>
#include "platform/output.h"
#include "tls/socket_use.h"
#include "tls/tls.h"

SSL_CTX* ctx_server = nullptr;
SSL_CTX* ctx_client = nullptr;
std::atomic<bool> tls_ready{false};

uint16_t tls_cer[TLS_NAME_UNITS];
uint16_t tls_key[TLS_NAME_UNITS];
char tls_cer_utf8[TLS_NAME_UNITS];
char tls_key_utf8[TLS_NAME_UNITS];

namespace {

bool told = false;

}  // namespace

void create_contexts(bool) {
  (void)tls_library_init();  // the platform's digests may still use the library
  if (told) return;
  told = true;
  out_wprintf(L"!! built without TLS: serving plain connections only\n\n");
}

int32_t load_cer(const wchar_t*, const wchar_t*) { return -1; }

int32_t cert_file_problem(const char*, char* why, size_t cap) {
  if (cap) snprintf(why, cap, "this build has no TLS");
  return -1;
}

int32_t n_tls_t::open() {
  err_tls = -1;
  return -1;
}

int32_t n_tls_t::handshake() {
  err_tls = -1;
  return -1;
}

int64_t n_tls_t::recv(void* p, uint64_t size) { return tls_sock_recv(*this, p, size); }

int64_t n_tls_t::send(const void* p, uint64_t length) { return tls_sock_send(*this, p, length); }

void n_tls_t::close() {
  rbio = nullptr;
  wbio = nullptr;
  tls_close_socket(*this);
}
