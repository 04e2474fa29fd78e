#include "tls/session_util.h"
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>

bool tls_take_hold(n_tls_t& t, SSL* s) {
  // Never count up from 0: a count that reached 0 belongs to an object whose last
  // holder is freeing it.
  int32_t r = t.refs.load();
  do {
    if (r <= 0) {
      t.err_tls = -1;
      return false;
    }
  } while (!t.refs.compare_exchange_weak(r, r + 1));
  // The count may belong to a later connection's object when close and open ran
  // since the caller read `ssl`.
  if (t.ssl.load() != s) {
    tls_give_back(t);
    t.err_tls = -1;
    return false;
  }
  return true;
}

void tls_give_back(n_tls_t& t) {
  if (t.refs.fetch_sub(1) != 1) return;
  SSL* s = t.ssl_held.load();
  if (s) {
    SSL_shutdown(s);
    SSL_free(s);
    ERR_clear_error();
  }
  // No transmit runs without a hold, so the spare is free to go with the object.
  if (t.send_spare) {
    BUF_MEM_free(t.send_spare);
    t.send_spare = nullptr;
  }
  t.ssl_held.store(nullptr);
}

void tls_lock(n_tls_t& t) { (void)t.lock.wait(); }
void tls_unlock(n_tls_t& t) { t.lock.signal(); }

int64_t tls_sock_recv(n_tls_t& t, socket_t so, void* p, uint64_t n) {
  for (;;) {
    sock_set_last_error(0);  // a clean close sets no code of its own
    int64_t r = sock_recv(so, p, n, 0);
    if (r > 0) return r;
    t.err_recv = sock_last_error();
    if (t.err_recv != 4) return r;
    sock_set_last_error(0);
  }
}

int64_t tls_sock_send(socket_t so, const void* p, uint64_t n) {
  const uint8_t* b = (const uint8_t*)p;
  uint64_t done = 0;
  while (done < n) {
    int64_t r = sock_send(so, b + done, n - done);
    if (r <= 0) return r;
    done += (uint64_t)r;
  }
  return n == 0 ? sock_send(so, b, 0) : (int64_t)n;
}

void tls_reattach(BIO* b, BUF_MEM* block) {
  BIO_set_shutdown(b, BIO_NOCLOSE);
  BIO_set_mem_buf(b, block, BIO_CLOSE);
}

bool tls_lend_spare(n_tls_t& t, BIO* wb) {
  if (!t.send_spare) t.send_spare = BUF_MEM_new();
  if (!t.send_spare) return false;
  t.send_spare->length = 0;
  BIO_set_shutdown(wb, BIO_NOCLOSE);
  BIO_set_mem_buf(wb, t.send_spare, BIO_NOCLOSE);
  return true;
}

bool tls_take_block_back(n_tls_t& t, BIO* wb, BUF_MEM* block) {
  BUF_MEM* spare = t.send_spare;
  size_t added = spare->length;
  size_t stored = block->length;
  bool kept = true;
  if (added) {
    if (BUF_MEM_grow(block, stored + added)) {
      memcpy(block->data + stored, spare->data, added);
    } else {
      block->length = stored;
      kept = false;
    }
  }
  spare->length = 0;
  tls_reattach(wb, block);
  return kept;
}
