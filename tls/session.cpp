#include <limits.h>
#include <thread>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include "platform/output.h"
#include "tls/session_util.h"
#include "tls/socket_use.h"

int32_t n_tls_t::open() {
  if (ssl.load()) return -1;  // the current connection was not closed
  // An operation of the previous connection may still hold its object: the hold
  // count is the session's, so wait until that holder has given it back.
  while (ssl_held.load()) std::this_thread::yield();
  SSL* s = SSL_new(ctx_server);
  if (!s) {
    ERR_clear_error();
    return -1;
  }
  BIO* r = BIO_new(BIO_s_mem());
  BIO* w = BIO_new(BIO_s_mem());
  if (!r || !w) {
    if (r) BIO_free(r);
    if (w) BIO_free(w);
    SSL_free(s);
    ERR_clear_error();
    rbio = nullptr;
    wbio = nullptr;
    return -1;
  }
  SSL_set_bio(s, r, w);
  rbio = r;
  wbio = w;
  ssl_held.store(s);
  refs.exchange(1);
  err_recv = 0;
  err_send = 0;
  err_tls = 0;
  ssl.store(s);
  return 0;
}

int32_t n_tls_t::handshake() {
  err_tls = -1;
  SSL* s = ssl.load();
  if (!s || !tls_take_hold(*this, s)) return -1;
  if (!p_recv || !p_recv_size) {
    out_wprintf(L"p_recv or p_recv_size not set\n");
    tls_give_back(*this);
    return -1;
  }
  BIO* rb = SSL_get_rbio(s);
  BIO* wb = SSL_get_wbio(s);
  int chunk = p_recv_size > INT_MAX ? INT_MAX : (int)p_recv_size;
  int accepted = 0;
  bool flushed = true;
  for (;;) {
    if (ssl.load() != s) {
      err_tls = -1;
      break;
    }
    if (SSL_is_init_finished(s)) break;
    int64_t n = tls_sock_recv(*this, p_recv, (uint64_t)chunk);
    if (n <= 0) {
      err_tls = 0;
      break;
    }
    ERR_clear_error();
    int w = BIO_write(rb, p_recv, (int)n);
    if (w <= 0) {
      err_tls = SSL_get_error(s, w);
      break;
    }
    err_tls = 0;
    ERR_clear_error();
    accepted = SSL_accept(s);
    if (accepted <= 0) err_tls = SSL_get_error(s, accepted);
    if (err_tls != 0 && err_tls != SSL_ERROR_WANT_READ) break;
    while (BIO_ctrl_pending(wb) > 0) {
      int r = BIO_read(wb, p_recv, chunk);
      if (r <= 0) break;
      if (tls_sock_send(*this, p_recv, (uint64_t)r) <= 0) {
        err_tls = -1;
        flushed = false;
        break;
      }
    }
    if (!flushed || err_tls != SSL_ERROR_WANT_READ) break;
  }
  tls_give_back(*this);
  // A finished handshake whose last flight did not reach the peer is no handshake.
  return accepted == 1 && flushed ? 0 : -1;
}

void n_tls_t::close() {
  SSL* s = ssl.exchange(nullptr);
  if (s) {
    rbio = nullptr;
    wbio = nullptr;
    tls_give_back(*this);  // only the caller that took `ssl` gives the connection's hold
  }
  tls_close_socket(*this);
}
