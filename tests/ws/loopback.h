// A connected pair of TCP sockets on 127.0.0.1, made with the platform's socket layer.
#pragma once
#include <string>
#include "platform/socket.h"

struct loopback_pair {
  socket_t ours = SOCKET_INVALID;    // given to the code under test
  socket_t theirs = SOCKET_INVALID;  // the peer the test reads from

  bool open() {
    uint16_t granted = 0;
    sock_startup(0x0202, &granted);
    socket_t listener = sock_create(SOCK_AF_INET, 1, 0);
    if (listener == SOCKET_INVALID) return false;
    sock_addr4_t addr = {};
    addr.family = SOCK_AF_INET;
    sock_inet_pton4("127.0.0.1", &addr.addr_be);
    bool ok = sock_bind(listener, &addr) == 0 && sock_listen(listener, 1) == 0;
    if (ok) {
      addr.port_be = sock_htons((uint16_t)sock_local_port(listener));
      theirs = sock_create(SOCK_AF_INET, 1, 0);
      ok = theirs != SOCKET_INVALID && sock_connect(theirs, &addr) == 0;
    }
    if (ok) {
      sock_addr4_t peer = {};
      int32_t size = sizeof peer;
      ours = sock_accept(listener, &peer, &size);
      ok = ours != SOCKET_INVALID;
    }
    sock_close(listener);
    return ok;
  }
  // Reads exactly n bytes from the peer end (blocking).
  std::string read(size_t n) {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
      int64_t r = sock_recv(theirs, buf, want, 0);
      if (r <= 0) break;
      got.append(buf, (size_t)r);
    }
    return got;
  }
  void close() {
    if (ours != SOCKET_INVALID) sock_close(ours);
    if (theirs != SOCKET_INVALID) sock_close(theirs);
    ours = theirs = SOCKET_INVALID;
  }
  ~loopback_pair() { close(); }
};
