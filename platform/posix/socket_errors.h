// Socket error codes of the POSIX socket layer.
#pragma once
#include <errno.h>

enum {
  SOCK_EINTR = EINTR,
  SOCK_EBADF = EBADF,
  SOCK_EPIPE = EPIPE,
  SOCK_EACCES = EACCES,
  SOCK_ENOTSOCK = ENOTSOCK,
  SOCK_ENOTCONN = ENOTCONN,
  SOCK_ECONNABORTED = ECONNABORTED,
  SOCK_ECONNRESET = ECONNRESET,
  SOCK_ECONNREFUSED = ECONNREFUSED,
  SOCK_ETIMEDOUT = ETIMEDOUT,
  SOCK_EWOULDBLOCK = EWOULDBLOCK,
  // accept on a listening socket that another thread shut down fails with this code
  SOCK_ECLOSED_WHILE_WAITING = EINVAL,
};
