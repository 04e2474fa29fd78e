#include <limits.h>
#include <string.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include "platform/output.h"
#include "tls/session_util.h"
#include "tls/socket_use.h"

namespace {

enum : uint64_t {
  RECV_ROOM = 0x4400,       // a whole record with its overhead fits behind the stored bytes
  WRITE_CAP = 0x30000,      // plain text per library write
  WRITE_HEADROOM = 384,     // room for the other thread's small records of a transmit
  SEND_ADDED_AT_ONCE = 1024 // output added during a transmit that goes out in it
};

int clamp_int(uint64_t n) { return n > INT_MAX ? INT_MAX : (int)n; }

}  // namespace

int64_t n_tls_t::recv(void* p, uint64_t size) {
  SSL* s = ssl.load();
  if (!s) return tls_sock_recv(*this, p, size);
  if (!tls_take_hold(*this, s)) return -1;
  tls_lock(*this);
  uint8_t* dst = (uint8_t*)p;
  BIO* rb = SSL_get_rbio(s);
  uint64_t got = 0;
  int64_t result;
  for (;;) {
    if (ssl.load() != s) {
      err_tls = -1;
      result = got > 0 ? (int64_t)got : -1;
      break;
    }
    ERR_clear_error();
    int r = SSL_read(s, dst + got, clamp_int(size - got));
    if (r > 0) {
      got += (uint64_t)r;
      if (got < size) continue;  // more plain text may be buffered
      result = (int64_t)got;
      break;
    }
    if (got > 0) {
      result = (int64_t)got;
      break;
    }
    err_tls = SSL_get_error(s, r);
    if (err_tls != SSL_ERROR_WANT_READ) {
      result = r;
      break;
    }
    // More ciphertext is needed: receive it straight behind the bytes the read buffer
    // holds when its block can take it, else into the caller's space.
    BUF_MEM* block = nullptr;
    BIO_get_mem_ptr(rb, &block);
    bool into_block = false;
    if (block) {
      uint64_t need = size - got > RECV_ROOM ? size - got : RECV_ROOM;
      if (block->max < need) {
        size_t length = block->length;
        into_block = BUF_MEM_grow(block, need) != 0;
        block->length = length;
        tls_reattach(rb, block);
      } else {
        into_block = true;
      }
    }
    uint8_t* into = into_block ? (uint8_t*)block->data + block->length : dst + got;
    uint64_t room = into_block ? block->max - block->length : size - got;
    tls_unlock(*this);
    int64_t n = tls_sock_recv(*this, into, (uint64_t)clamp_int(room));
    if (n <= 0) {
      err_tls = 0;
      tls_give_back(*this);
      return r;
    }
    tls_lock(*this);
    if (into_block) {
      block->length += (size_t)n;
      tls_reattach(rb, block);
    } else {
      ERR_clear_error();
      int w = BIO_write(rb, into, (int)n);
      if (w <= 0) {
        err_tls = SSL_get_error(s, w);
        result = r;
        break;
      }
    }
  }
  tls_unlock(*this);
  tls_give_back(*this);
  return result;
}

int64_t n_tls_t::send(const void* p, uint64_t length) {
  SSL* s = ssl.load();
  if (!s) return tls_sock_send(*this, p, length);
  if (!tls_take_hold(*this, s)) return -1;
  tls_lock(*this);
  BIO* wb = SSL_get_wbio(s);
  const uint8_t* src = (const uint8_t*)p;
  uint64_t left = length;
  int64_t result;
  for (;;) {  // one library write per pass, then the transmit of everything pending
    if (ssl.load() != s) {
      err_tls = -1;
      result = -1;
      break;
    }
    ERR_clear_error();
    int w = SSL_write(s, src, (int)(left < WRITE_CAP ? left : WRITE_CAP));
    if (w <= 0) {
      err_tls = SSL_get_error(s, w);
      result = w;
      break;
    }
    src += w;
    left -= (uint64_t)w;
    BUF_MEM* block = nullptr;
    BIO_get_mem_ptr(wb, &block);
    if (!block) {
      err_tls = SSL_get_error(s, w);
      out_wprintf(L"tls.send::tls_bio_get_mem_ptr  %i  so %i %i\n", (int)err_tls, (int)so_log, (int)so.load());
      result = w;
      break;
    }
    if (block == send_spare) {
      // Another send is transmitting: these records are output added during its
      // transmit, and it sends them.
      if (left > 0) continue;
      result = (int64_t)length;
      break;
    }
    // Room for what the other thread adds during the transmit, appended afterwards.
    if (block->max - block->length < WRITE_HEADROOM) {
      size_t stored = block->length;
      bool grown = BUF_MEM_grow(block, block->max + WRITE_HEADROOM) != 0;
      block->length = stored;
      if (grown) tls_reattach(wb, block);
    }
    size_t start = 0, stop = block->length;
    int64_t n;
    bool carried = false;
    for (;;) {
      // The bytes being sent leave the buffer while the lock is free: the library's
      // output of that time (the reader's records, another send's) goes to the
      // spare and is appended when the lock is back, so nothing moves under the send.
      if (!tls_lend_spare(*this, wb)) {
        n = -1;
        break;
      }
      tls_unlock(*this);
      n = tls_sock_send(*this, block->data + start, stop - start);
      tls_lock(*this);
      if (!tls_take_block_back(*this, wb, block)) n = -1;  // a record lost breaks the stream
      size_t now = block->length;
      if (now <= stop || n <= 0) break;
      start = stop;
      stop = now;
      if (left == 0 || stop - start > SEND_ADDED_AT_ONCE) continue;
      // A small addition waits at the front of the block for the next record.
      memmove(block->data, block->data + start, stop - start);
      block->length = stop - start;
      tls_reattach(wb, block);
      carried = true;
      break;
    }
    if (carried) continue;
    block->length = 0;
    tls_reattach(wb, block);
    if (n <= 0) {
      err_tls = 0;  // output not yet sent is dropped
      result = n;
      break;
    }
    if (left > 0) continue;
    result = (int64_t)length;
    break;
  }
  tls_unlock(*this);
  tls_give_back(*this);
  return result;
}
