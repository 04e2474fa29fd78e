// The socket error policy: which failures are a peer's doing, which mean the socket
// went away under the call, and which are the program's own trouble. Portable: it
// compares the platform's codes by their SOCK_E* names.
#include "platform/socket.h"

sock_error_class_t sock_error_class(int e) {
  if (e == 0) return SOCK_ERROR_NONE;
  if (e == SOCK_EINTR) return SOCK_ERROR_INTERRUPTED;
  if (e == SOCK_ETIMEDOUT || e == SOCK_EWOULDBLOCK || e == SOCK_EAGAIN) return SOCK_ERROR_TIMED_OUT;
  // Linux also hands the network errors still pending on a new connection to accept
  // (EPROTO, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH).
  if (e == SOCK_ECONNRESET || e == SOCK_ECONNABORTED || e == SOCK_ECONNREFUSED || e == SOCK_EPIPE ||
      e == SOCK_ENOTCONN || e == SOCK_ENETRESET || e == SOCK_ENETDOWN || e == SOCK_ENETUNREACH ||
      e == SOCK_EHOSTDOWN || e == SOCK_EHOSTUNREACH || e == SOCK_ENONET || e == SOCK_EPROTO ||
      e == SOCK_ENOPROTOOPT || e == SOCK_EOPNOTSUPP)
    return SOCK_ERROR_PEER;
  if (e == SOCK_EBADF || e == SOCK_EBADF_CRT || e == SOCK_ENOTSOCK || e == SOCK_EINVAL) return SOCK_ERROR_CLOSED;
  if (e == SOCK_EMFILE || e == SOCK_ENFILE || e == SOCK_ENOBUFS || e == SOCK_ENOMEM) return SOCK_ERROR_RESOURCES;
  return SOCK_ERROR_OTHER;
}

bool sock_error_is_disconnect(int e) {
  sock_error_class_t c = sock_error_class(e);
  return c == SOCK_ERROR_PEER || c == SOCK_ERROR_CLOSED || c == SOCK_ERROR_INTERRUPTED;
}
