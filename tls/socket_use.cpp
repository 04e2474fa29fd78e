#include "tls/socket_use.h"
#include <limits.h>
#include "platform/thread.h"

namespace {

// Pins the current socket for one call; SOCKET_INVALID (with EBADF) when there is none.
socket_t pin(n_tls_t& t) {
  t.so_users.fetch_add(1);
  socket_t x = t.so.load();
  if (x == SOCKET_INVALID) {
    t.so_users.fetch_sub(1);
    sock_set_last_error(SOCK_EBADF);
  }
  return x;
}

void unpin(n_tls_t& t) { t.so_users.fetch_sub(1); }

// Gives the socket the time left before the session's deadline as its limit for the
// next call (opt: the receive or the send limit); false, with the time-out code as the
// last error, when none is left.
bool apply_deadline(n_tls_t& t, socket_t so, sock_opt_t opt) {
  uint64_t deadline = t.deadline_ms.load(std::memory_order_relaxed);
  if (deadline == 0) return true;
  uint64_t now = os_monotonic_ms();
  if (now >= deadline) {
    sock_set_last_error(SOCK_ETIMEDOUT);
    return false;
  }
  uint64_t left = deadline - now;
  sock_setopt(so, opt, left > INT_MAX ? INT_MAX : (int)left);
  return true;
}

// One receive on the pinned socket, again after an interrupted call; a failure leaves
// its code in err_recv (0 when the peer closed).
int64_t receive(n_tls_t& t, socket_t so, void* p, uint64_t n, int flags) {
  for (;;) {
    if (!apply_deadline(t, so, SOCK_OPT_RCVTIMEO_MS)) {
      t.err_recv = SOCK_ETIMEDOUT;
      return -1;
    }
    sock_set_last_error(0);  // a clean close sets no code of its own
    int64_t r = sock_recv(so, p, n, flags);
    if (r > 0) return r;
    t.err_recv = sock_last_error();
    if (sock_error_class(t.err_recv) != SOCK_ERROR_INTERRUPTED) return r;
  }
}

}  // namespace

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
  so_users.store(0);
  abortive = 0;
  deadline_ms.store(0);
  err_recv = 0;
  err_send = 0;
  err_tls = 0;
  p_recv = nullptr;
  p_recv_size = 0;
}

// Final release when the task goes: the lock, then an abortive close.
void n_tls_t::reset() {
  lock.close();
  abortive = 1;
  close();
}

int64_t tls_sock_recv(n_tls_t& t, void* p, uint64_t n) {
  socket_t so = pin(t);
  if (so == SOCKET_INVALID) {
    t.err_recv = SOCK_EBADF;
    return -1;
  }
  int64_t r = receive(t, so, p, n, 0);
  unpin(t);
  return r;
}

int64_t tls_sock_send(n_tls_t& t, const void* p, uint64_t n) {
  socket_t so = pin(t);
  if (so == SOCKET_INVALID) return -1;
  const uint8_t* b = (const uint8_t*)p;
  uint64_t done = 0;
  int64_t r = 0;
  while (done < n) {
    if (!apply_deadline(t, so, SOCK_OPT_SNDTIMEO_MS)) {
      r = -1;
      break;
    }
    r = sock_send(so, b + done, n - done);
    if (r <= 0) break;
    done += (uint64_t)r;
  }
  if (n == 0) r = sock_send(so, b, 0);
  unpin(t);
  if (n != 0 && done == n) return (int64_t)n;
  return r;
}

int64_t n_tls_t::peek(void* p, uint64_t n) {
  socket_t x = pin(*this);
  if (x == SOCKET_INVALID) {
    err_recv = SOCK_EBADF;
    return -1;
  }
  int64_t r = receive(*this, x, p, n, SOCK_RECV_PEEK);
  unpin(*this);
  return r;
}

void tls_close_socket(n_tls_t& t) {
  if (t.so.load() == SOCKET_INVALID) return;
  socket_t x = t.so.exchange(SOCKET_INVALID);
  if (x == SOCKET_INVALID) return;
  if (t.abortive.exchange(0)) (void)sock_linger_abortive(x);  // the close resets the connection
  (void)sock_shutdown(x, SOCK_SHUT_BOTH);
  // A call that is running returns at once after the shutdown; wait a bounded time.
  for (int spins = 0; t.so_users.load() > 0 && spins < 2000; spins++) {
    if (spins < 100)
      os_thread_yield();
    else
      os_sleep_ms(1);
  }
  (void)sock_close(x);
}
