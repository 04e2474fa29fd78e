// Socket error codes of Windows Sockets. Which of them a caller may pass over is decided
// in one place, sock_error_class (platform/socket_policy.cpp). Codes that Windows
// Sockets lacks get values no call returns.
#pragma once
enum {
  SOCK_EINTR = 10004,  // also how a blocked call learns that its socket was closed
  SOCK_EBADF = 10009,
  SOCK_EBADF_CRT = 9,  // the C runtime's own code for a bad descriptor
  SOCK_EPIPE = 32,
  SOCK_EACCES = 10013,
  SOCK_EINVAL = 10022,
  SOCK_ENOTSOCK = 10038,
  SOCK_ENOTCONN = 10057,
  SOCK_ECONNABORTED = 10053,
  SOCK_ECONNRESET = 10054,
  SOCK_ECONNREFUSED = 10061,
  SOCK_ETIMEDOUT = 10060,
  SOCK_EWOULDBLOCK = 10035,
  SOCK_EAGAIN = 10035,
  SOCK_ENETDOWN = 10050,
  SOCK_ENETUNREACH = 10051,
  SOCK_ENETRESET = 10052,
  SOCK_EHOSTDOWN = 10064,
  SOCK_EHOSTUNREACH = 10065,
  SOCK_ENONET = -10001,
  SOCK_EPROTO = -10002,
  SOCK_ENOPROTOOPT = 10042,
  SOCK_EOPNOTSUPP = 10045,
  SOCK_EMFILE = 10024,
  SOCK_ENFILE = -10003,
  SOCK_ENOBUFS = 10055,
  SOCK_ENOMEM = 8,  // WSA_NOT_ENOUGH_MEMORY
  SOCK_ECLOSED_WHILE_WAITING = 10004,
};
