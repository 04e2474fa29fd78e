// The socket error policy: what one connection causes passes, the listening socket's
// own failure does not, and every way a peer goes away ends a connection quietly.
#include <gtest/gtest.h>
#include "platform/socket.h"

TEST(SocketPolicy, ClassesOfTheCodesThatMatter) {
  struct row {
    int code;
    sock_error_class_t cls;
  } rows[] = {
      {0, SOCK_ERROR_NONE},
      {SOCK_EINTR, SOCK_ERROR_INTERRUPTED},
      // One connection's failure, as accept, recv and send meet it.
      {SOCK_ECONNRESET, SOCK_ERROR_PEER},
      {SOCK_ECONNABORTED, SOCK_ERROR_PEER},
      {SOCK_ENOTCONN, SOCK_ERROR_PEER},
      {SOCK_EPIPE, SOCK_ERROR_PEER},
      {SOCK_EPROTO, SOCK_ERROR_PEER},
      {SOCK_ENOPROTOOPT, SOCK_ERROR_PEER},
      {SOCK_EHOSTDOWN, SOCK_ERROR_PEER},
      {SOCK_ENONET, SOCK_ERROR_PEER},
      {SOCK_EHOSTUNREACH, SOCK_ERROR_PEER},
      {SOCK_EOPNOTSUPP, SOCK_ERROR_PEER},
      {SOCK_ENETUNREACH, SOCK_ERROR_PEER},
      {SOCK_ENETDOWN, SOCK_ERROR_PEER},
      {SOCK_EWOULDBLOCK, SOCK_ERROR_TIMED_OUT},
      {SOCK_EAGAIN, SOCK_ERROR_TIMED_OUT},
      {SOCK_ETIMEDOUT, SOCK_ERROR_TIMED_OUT},
      {SOCK_EMFILE, SOCK_ERROR_RESOURCES},
      {SOCK_ENFILE, SOCK_ERROR_RESOURCES},
      {SOCK_ENOBUFS, SOCK_ERROR_RESOURCES},
      {SOCK_ENOMEM, SOCK_ERROR_RESOURCES},
      // The socket itself is gone: the listener's own failure.
      {SOCK_EBADF, SOCK_ERROR_CLOSED},
      {SOCK_EBADF_CRT, SOCK_ERROR_CLOSED},
      {SOCK_ENOTSOCK, SOCK_ERROR_CLOSED},
      {SOCK_EINVAL, SOCK_ERROR_CLOSED},
      {SOCK_EACCES, SOCK_ERROR_OTHER},
  };
  for (const row& r : rows) EXPECT_EQ(sock_error_class(r.code), r.cls) << r.code;

  const int gone[] = {SOCK_ECONNRESET, SOCK_ECONNABORTED, SOCK_EPIPE,     SOCK_ENOTCONN,
                      SOCK_EBADF,      SOCK_EBADF_CRT,    SOCK_ENOTSOCK, SOCK_EINTR};
  for (int code : gone) EXPECT_TRUE(sock_error_is_disconnect(code)) << code;
  const int reported[] = {0, SOCK_ETIMEDOUT, SOCK_EMFILE, SOCK_EACCES};
  for (int code : reported) EXPECT_FALSE(sock_error_is_disconnect(code)) << code;
}
