// BSD sockets. Sends never raise SIGPIPE: a peer that went away shows as EPIPE.
#include "platform/socket.h"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

int sock_startup(uint16_t version, uint16_t* granted) {
  if (granted) *granted = version;  // nothing to start here
  return 0;
}
void sock_cleanup() {}

socket_t sock_create(int family, int type, int protocol) {
  int s = ::socket(family == SOCK_AF_INET ? AF_INET : family, type == 1 ? SOCK_STREAM : type, protocol);
  return s < 0 ? SOCKET_INVALID : (socket_t)s;
}

int sock_setopt(socket_t so, sock_opt_t opt, int value) {
  int level, name;
  switch (opt) {
    case SOCK_OPT_RCVBUF: level = SOL_SOCKET; name = SO_RCVBUF; break;
    case SOCK_OPT_SNDBUF: level = SOL_SOCKET; name = SO_SNDBUF; break;
    case SOCK_OPT_REUSEADDR: level = SOL_SOCKET; name = SO_REUSEADDR; break;
    case SOCK_OPT_KEEPALIVE: level = SOL_SOCKET; name = SO_KEEPALIVE; break;
    case SOCK_OPT_TCP_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case SOCK_OPT_TCP_FASTOPEN: level = IPPROTO_TCP; name = TCP_FASTOPEN; break;
    case SOCK_OPT_TCP_KEEPIDLE: level = IPPROTO_TCP; name = TCP_KEEPIDLE; break;
    case SOCK_OPT_TCP_KEEPINTVL: level = IPPROTO_TCP; name = TCP_KEEPINTVL; break;
    case SOCK_OPT_TCP_KEEPCNT: level = IPPROTO_TCP; name = TCP_KEEPCNT; break;
#ifdef TCP_USER_TIMEOUT
    case SOCK_OPT_TCP_USER_TIMEOUT_MS: level = IPPROTO_TCP; name = TCP_USER_TIMEOUT; break;
#endif
    case SOCK_OPT_RCVTIMEO_MS: {
      struct timeval tv;
      tv.tv_sec = value / 1000;
      tv.tv_usec = (value % 1000) * 1000;
      return ::setsockopt((int)so, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
    }
    case SOCK_OPT_SNDTIMEO_MS: {
      struct timeval tv;
      tv.tv_sec = value / 1000;
      tv.tv_usec = (value % 1000) * 1000;
      return ::setsockopt((int)so, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
    }
    default: errno = ENOPROTOOPT; return -1;
  }
  return ::setsockopt((int)so, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

int sock_linger_abortive(socket_t so) {
  struct linger l;
  l.l_onoff = 1;
  l.l_linger = 0;
  return ::setsockopt((int)so, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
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
  return ::bind((int)so, (struct sockaddr*)&sin, sizeof sin) == 0 ? 0 : -1;
}

int sock_listen(socket_t so, int backlog) { return ::listen((int)so, backlog) == 0 ? 0 : -1; }

socket_t sock_accept(socket_t so, sock_addr4_t* addr, int32_t* addr_size) {
  struct sockaddr_in sin;
  socklen_t len = sizeof sin;
  int s = ::accept((int)so, (struct sockaddr*)&sin, &len);
  if (s < 0) return SOCKET_INVALID;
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
  return ::connect((int)so, (struct sockaddr*)&sin, sizeof sin) == 0 ? 0 : -1;
}

int64_t sock_recv(socket_t so, void* buf, uint64_t n, int flags) {
  ssize_t r = ::recv((int)so, buf, (size_t)n, (flags & SOCK_RECV_PEEK) ? MSG_PEEK : 0);
  return r < 0 ? -1 : (int64_t)r;
}

int64_t sock_send(socket_t so, const void* buf, uint64_t n) {
  ssize_t r = ::send((int)so, buf, (size_t)n, MSG_NOSIGNAL);
  return r < 0 ? -1 : (int64_t)r;
}

int sock_shutdown(socket_t so, int how) {
  return ::shutdown((int)so, how == SOCK_SHUT_BOTH ? SHUT_RDWR : how) == 0 ? 0 : -1;
}

int sock_close(socket_t so) { return ::close((int)so) == 0 ? 0 : -1; }

int sock_local_port(socket_t so) {
  struct sockaddr_in sin;
  socklen_t len = sizeof sin;
  if (::getsockname((int)so, (struct sockaddr*)&sin, &len) != 0) return -1;
  return ntohs(sin.sin_port);
}

int sock_last_error() { return errno; }
void sock_set_last_error(int code) { errno = code; }

bool sock_inet_pton4(const char* text, uint32_t* addr_be) {
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  *addr_be = a.s_addr;
  return true;
}

uint16_t sock_htons(uint16_t v) { return htons(v); }
uint16_t sock_ntohs(uint16_t v) { return ntohs(v); }
