// The transport of a build without a TLS library: every connection is plain. No context
// is ever made, so tls_ready stays false and a ClientHello is turned away like any other
// request that is not an upgrade.
#include "platform/output.h"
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

// Receives again after error code 4, as the TLS build does; a failure leaves its code
// in err_recv (0 when the peer closed).
int64_t plain_recv(n_tls_t& t, socket_t so, void* p, uint64_t n) {
  for (;;) {
    sock_set_last_error(0);
    int64_t r = sock_recv(so, p, n, 0);
    if (r > 0) return r;
    t.err_recv = sock_last_error();
    if (t.err_recv != 4) return r;
    sock_set_last_error(0);
  }
}

}  // namespace

void create_contexts(bool) {
  if (told) return;
  told = true;
  out_wprintf(L"!! built without TLS: serving plain connections only\n\n");
}

int32_t load_cer(const wchar_t*, const wchar_t*) { return -1; }

void n_tls_t::construct() {
  ssl.store(nullptr);
  ssl_held.store(nullptr);
  send_spare = nullptr;
  refs.store(0);
  lock.create(false, true);
  rbio = nullptr;
  wbio = nullptr;
  so_log = SOCKET_INVALID;
  so.store(SOCKET_INVALID);
  abortive = 0;
  err_recv = 0;
  err_send = 0;
  err_tls = 0;
  p_recv = nullptr;
  p_recv_size = 0;
}

int32_t n_tls_t::open() {
  err_tls = -1;
  return -1;
}

int32_t n_tls_t::handshake() {
  err_tls = -1;
  return -1;
}

int64_t n_tls_t::recv(void* p, uint64_t size) { return plain_recv(*this, so.load(), p, size); }

int64_t n_tls_t::send(const void* p, uint64_t length) {
  socket_t s = so.load();
  const uint8_t* b = (const uint8_t*)p;
  uint64_t done = 0;
  while (done < length) {
    int64_t r = sock_send(s, b + done, length - done);
    if (r <= 0) return r;
    done += (uint64_t)r;
  }
  return length == 0 ? sock_send(s, b, 0) : (int64_t)length;
}

void n_tls_t::close() {
  rbio = nullptr;
  wbio = nullptr;
  if (so.load() == SOCKET_INVALID) return;
  socket_t x = so.exchange(SOCKET_INVALID);
  if (x == SOCKET_INVALID) return;
  if (abortive) {
    abortive = 0;
    (void)sock_linger_abortive(x);  // the close resets the connection
  }
  (void)sock_shutdown(x, SOCK_SHUT_BOTH);
  (void)sock_close(x);
}

void n_tls_t::reset() {
  lock.close();
  abortive = 1;
  close();
}
