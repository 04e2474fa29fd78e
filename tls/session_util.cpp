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
