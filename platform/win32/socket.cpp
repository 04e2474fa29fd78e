// Windows Sockets 2.
#include "platform/socket.h"
#include <limits.h>
#include <string.h>
#include "win_api.h"

int sock_startup(uint16_t version, uint16_t* granted) {
  WSADATA data;
  int rc = WSAStartup(version, &data);
  if (granted) *granted = rc == 0 ? data.wVersion : 0;
  return rc;
}
void sock_cleanup() { WSACleanup(); }

socket_t sock_create(int family, int type, int protocol) {
  SOCKET s = ::socket(family, type, protocol);
  return s == INVALID_SOCKET ? SOCKET_INVALID : (socket_t)s;
}

// The keep-alive timing and retransmission limit options, by the numbers Windows gives
// them, for headers that do not name them (a system without them refuses the option).
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace {

int set_int(socket_t so, int level, int name, int value) {
  return ::setsockopt((SOCKET)so, level, name, (const char*)&value, sizeof value) == 0 ? 0 : -1;
}

int missing_option() {
  WSASetLastError(WSAENOPROTOOPT);
  return -1;
}

}  // namespace

// The TCP keep-alive timing and fast-open options exist only where the system headers
// name them; elsewhere the option fails like a setsockopt the system refuses.
int sock_setopt(socket_t so, sock_opt_t opt, int value) {
  switch (opt) {
    case SOCK_OPT_RCVBUF: return set_int(so, SOL_SOCKET, SO_RCVBUF, value);
    case SOCK_OPT_SNDBUF: return set_int(so, SOL_SOCKET, SO_SNDBUF, value);
    case SOCK_OPT_REUSEADDR: return set_int(so, SOL_SOCKET, SO_REUSEADDR, value);
    case SOCK_OPT_KEEPALIVE: return set_int(so, SOL_SOCKET, SO_KEEPALIVE, value);
    case SOCK_OPT_TCP_NODELAY: return set_int(so, IPPROTO_TCP, TCP_NODELAY, value);
    case SOCK_OPT_TCP_FASTOPEN:
#ifdef TCP_FASTOPEN
      return set_int(so, IPPROTO_TCP, TCP_FASTOPEN, value);
#else
      return missing_option();
#endif
    case SOCK_OPT_TCP_KEEPIDLE:
#ifdef TCP_KEEPIDLE
      return set_int(so, IPPROTO_TCP, TCP_KEEPIDLE, value);
#else
      return missing_option();
#endif
    case SOCK_OPT_TCP_KEEPINTVL:
#ifdef TCP_KEEPINTVL
      return set_int(so, IPPROTO_TCP, TCP_KEEPINTVL, value);
#else
      return missing_option();
#endif
    case SOCK_OPT_TCP_KEEPCNT:
#ifdef TCP_KEEPCNT
      return set_int(so, IPPROTO_TCP, TCP_KEEPCNT, value);
#else
      return missing_option();
#endif
    case SOCK_OPT_TCP_USER_TIMEOUT_MS:
      // Whole seconds here, rounded up; the system's own limit stays when none is asked.
      if (value <= 0) return 0;
      return set_int(so, IPPROTO_TCP, TCP_MAXRT, (value + 999) / 1000);
    case SOCK_OPT_RCVTIMEO_MS: {
      DWORD ms = value < 0 ? 0 : (DWORD)value;
      return ::setsockopt((SOCKET)so, SOL_SOCKET, SO_RCVTIMEO, (const char*)&ms, sizeof ms) == 0 ? 0 : -1;
    }
    case SOCK_OPT_SNDTIMEO_MS: {
      DWORD ms = value < 0 ? 0 : (DWORD)value;
      return ::setsockopt((SOCKET)so, SOL_SOCKET, SO_SNDTIMEO, (const char*)&ms, sizeof ms) == 0 ? 0 : -1;
    }
  }
  return missing_option();
}

int sock_linger_abortive(socket_t so) {
  struct linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  return ::setsockopt((SOCKET)so, SOL_SOCKET, SO_LINGER, (const char*)&l, sizeof l) == 0 ? 0 : -1;
}

static void to_sockaddr(const sock_addr4_t* a, struct sockaddr_in* sin) {
  memset(sin, 0, sizeof *sin);
  sin->sin_family = AF_INET;
  sin->sin_port = a->port_be;
  sin->sin_addr.s_addr = a->addr_be;
}

int sock_bind(socket_t so, const sock_addr4_t* addr) {
  struct sockaddr_in sin;
  to_sockaddr(addr, &sin);
  return ::bind((SOCKET)so, (struct sockaddr*)&sin, sizeof sin) == 0 ? 0 : -1;
}

int sock_listen(socket_t so, int backlog) { return ::listen((SOCKET)so, backlog) == 0 ? 0 : -1; }

// A blocked accept whose socket another thread closes fails with WSAEINTR; some
// implementations of Windows Sockets report the aborted operation instead, which
// means the same here.
socket_t sock_accept(socket_t so, sock_addr4_t* addr, int32_t* addr_size) {
  struct sockaddr_in sin;
  int len = sizeof sin;
  SOCKET s = ::accept((SOCKET)so, (struct sockaddr*)&sin, &len);
  if (s == INVALID_SOCKET) {
    if (WSAGetLastError() == WSA_OPERATION_ABORTED) WSASetLastError(WSAEINTR);
    return SOCKET_INVALID;
  }
  if (addr) {
    memset(addr, 0, sizeof *addr);
    addr->family = SOCK_AF_INET;
    addr->port_be = sin.sin_port;
    addr->addr_be = sin.sin_addr.s_addr;
  }
  if (addr_size) *addr_size = (int32_t)sizeof(sock_addr4_t);
  return (socket_t)s;
}

int sock_connect(socket_t so, const sock_addr4_t* addr) {
  struct sockaddr_in sin;
  to_sockaddr(addr, &sin);
  return ::connect((SOCKET)so, (struct sockaddr*)&sin, sizeof sin) == 0 ? 0 : -1;
}

// Windows Sockets count in int: a larger request moves what one call can.
int64_t sock_recv(socket_t so, void* buf, uint64_t n, int flags) {
  int len = n > INT_MAX ? INT_MAX : (int)n;
  int r = ::recv((SOCKET)so, (char*)buf, len, (flags & SOCK_RECV_PEEK) ? MSG_PEEK : 0);
  return r == SOCKET_ERROR ? -1 : (int64_t)r;
}

int64_t sock_send(socket_t so, const void* buf, uint64_t n) {
  int len = n > INT_MAX ? INT_MAX : (int)n;
  int r = ::send((SOCKET)so, (const char*)buf, len, 0);
  return r == SOCKET_ERROR ? -1 : (int64_t)r;
}

int sock_shutdown(socket_t so, int how) {
  return ::shutdown((SOCKET)so, how == SOCK_SHUT_BOTH ? SD_BOTH : how) == 0 ? 0 : -1;
}

int sock_close(socket_t so) { return ::closesocket((SOCKET)so) == 0 ? 0 : -1; }

int sock_local_port(socket_t so) {
  struct sockaddr_in sin;
  int len = sizeof sin;
  if (::getsockname((SOCKET)so, (struct sockaddr*)&sin, &len) != 0) return -1;
  return ntohs(sin.sin_port);
}

int sock_last_error() { return WSAGetLastError(); }
void sock_set_last_error(int code) { WSASetLastError(code); }

bool sock_inet_pton4(const char* text, uint32_t* addr_be) {
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr_be = a.s_addr;
  return true;
}

uint16_t sock_htons(uint16_t v) { return htons(v); }
uint16_t sock_ntohs(uint16_t v) { return ntohs(v); }
