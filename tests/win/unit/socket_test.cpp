// Windows Sockets behind the platform's socket interface, on loopback.
#include <gtest/gtest.h>
#include <string.h>
#include <thread>
#include "platform/socket.h"
#include "win_api.h"

namespace {

struct winsock_t {
  winsock_t() {
    uint16_t granted = 0;
    EXPECT_EQ(sock_startup(0x0202, &granted), 0);
    EXPECT_EQ(granted, 0x0202);
  }
  ~winsock_t() { sock_cleanup(); }
};

sock_addr4_t loopback(uint16_t port) {
  sock_addr4_t a;
  memset(&a, 0, sizeof a);
  a.family = SOCK_AF_INET;
  a.port_be = sock_htons(port);
  EXPECT_TRUE(sock_inet_pton4("127.0.0.1", &a.addr_be));
  return a;
}

socket_t listener() {
  socket_t s = sock_create(SOCK_AF_INET, 1, 6);
  EXPECT_NE(s, SOCKET_INVALID);
  sock_addr4_t a = loopback(0);
  EXPECT_EQ(sock_bind(s, &a), 0);
  EXPECT_EQ(sock_listen(s, 8), 0);
  return s;
}

struct pair_t {
  socket_t listen, client, server;
  sock_addr4_t peer;
  pair_t() {
    listen = listener();
    client = sock_create(SOCK_AF_INET, 1, 6);
    sock_addr4_t to = loopback((uint16_t)sock_local_port(listen));
    EXPECT_EQ(sock_connect(client, &to), 0);
    int32_t size = 0;
    server = sock_accept(listen, &peer, &size);
    EXPECT_NE(server, SOCKET_INVALID);
    EXPECT_EQ(size, 16);
  }
  ~pair_t() {
    sock_close(client);
    if (server != SOCKET_INVALID) sock_close(server);
    sock_close(listen);
  }
};

TEST(WinSocket, PeekLeavesTheBytesAndAcceptNamesThePeer) {
  winsock_t ws;
  pair_t p;
  EXPECT_EQ(p.peer.family, SOCK_AF_INET);
  EXPECT_EQ(p.peer.addr_be, loopback(0).addr_be);
  EXPECT_NE(p.peer.port_be, 0);
  ASSERT_EQ(sock_send(p.client, "GET /x", 6), 6);
  char buf[16] = {0};
  int64_t n = 0;
  for (int i = 0; i < 100 && n < 4; i++) n = sock_recv(p.server, buf, 4, SOCK_RECV_PEEK);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(memcmp(buf, "GET ", 4), 0);
  int64_t got = 0;
  while (got < 6) {
    int64_t r = sock_recv(p.server, buf + got, sizeof buf - got, 0);
    ASSERT_GT(r, 0);
    got += r;
  }
  EXPECT_EQ(memcmp(buf, "GET /x", 6), 0);
  EXPECT_EQ(sock_shutdown(p.client, SOCK_SHUT_BOTH), 0);
  EXPECT_EQ(sock_recv(p.server, buf, sizeof buf, 0), 0) << "an orderly close reads as 0";
}

// Wine closes such a socket in order; Windows resets the connection.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(WinSocket, AbortiveCloseLingersForNoTimeAndResetsTheConnection) {
  winsock_t ws;
  pair_t p;
  ASSERT_EQ(sock_linger_abortive(p.server), 0);
  struct linger l = {0, 7};
  int size = sizeof l;
  ASSERT_EQ(getsockopt((SOCKET)p.server, SOL_SOCKET, SO_LINGER, (char*)&l, &size), 0);
  EXPECT_NE(l.l_onoff, 0);
  EXPECT_EQ(l.l_linger, 0);
  ASSERT_EQ(sock_close(p.server), 0);
  p.server = SOCKET_INVALID;
  char buf[4];
  int64_t r = sock_recv(p.client, buf, sizeof buf, 0);
  int code = sock_last_error();
  if (under_wine()) {
    EXPECT_LE(r, 0);
  } else {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(code, SOCK_ECONNRESET);
  }
}

TEST(WinSocket, ReceiveTimeLimitEndsAWaitWithTimedOut) {
  winsock_t ws;
  pair_t p;
  ASSERT_EQ(sock_setopt(p.server, SOCK_OPT_RCVTIMEO_MS, 100), 0);
  char buf[4];
  int64_t r = sock_recv(p.server, buf, sizeof buf, 0);
  int code = sock_last_error();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(code, SOCK_ETIMEDOUT);
}

// Options the system headers do not name fail like a refused setsockopt.
TEST(WinSocket, OptionsMapToTheSystemOrFailAsRefused) {
  winsock_t ws;
  pair_t p;
  for (sock_opt_t o : {SOCK_OPT_RCVBUF, SOCK_OPT_SNDBUF, SOCK_OPT_KEEPALIVE, SOCK_OPT_TCP_NODELAY}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(sock_setopt(p.server, o, 1), 0);
  }
  EXPECT_EQ(sock_setopt(p.listen, SOCK_OPT_REUSEADDR, 1), 0);
  struct named_t {
    sock_opt_t opt;
    bool defined;
  } timing[] = {
#ifdef TCP_KEEPIDLE
      {SOCK_OPT_TCP_KEEPIDLE, true},
#else
      {SOCK_OPT_TCP_KEEPIDLE, false},
#endif
#ifdef TCP_KEEPINTVL
      {SOCK_OPT_TCP_KEEPINTVL, true},
#else
      {SOCK_OPT_TCP_KEEPINTVL, false},
#endif
#ifdef TCP_KEEPCNT
      {SOCK_OPT_TCP_KEEPCNT, true},
#else
      {SOCK_OPT_TCP_KEEPCNT, false},
#endif
  };
  for (const named_t& t : timing) {
    SCOPED_TRACE(t.opt);
    sock_set_last_error(0);
    int rc = sock_setopt(p.server, t.opt, 75);
    if (t.defined) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(sock_last_error(), WSAENOPROTOOPT);
    }
  }
}

// The engine stops its accept loops by closing the listening socket under them.
TEST(WinSocket, ClosingTheListenerEndsABlockedAccept) {
  winsock_t ws;
  socket_t l = listener();
  socket_t got = 0;
  int code = 0;
  std::thread t([&] {
    sock_addr4_t a;
    int32_t size = 16;
    got = sock_accept(l, &a, &size);
    code = sock_last_error();
  });
  Sleep(100);  // the accept is most likely blocked by now; the outcome does not depend on it
  sock_shutdown(l, SOCK_SHUT_BOTH);
  sock_close(l);
  t.join();
  EXPECT_EQ(got, SOCKET_INVALID);
  EXPECT_EQ(code, SOCK_ECLOSED_WHILE_WAITING);
}

TEST(WinSocket, DottedAddressesOnly) {
  uint32_t a = 0;
  EXPECT_TRUE(sock_inet_pton4("192.0.2.7", &a));
  const uint8_t bytes[4] = {192, 0, 2, 7};
  EXPECT_EQ(memcmp(&a, bytes, 4), 0);
  EXPECT_FALSE(sock_inet_pton4("192.0.2", &a));
  EXPECT_FALSE(sock_inet_pton4("localhost", &a));
  EXPECT_EQ(sock_ntohs(sock_htons(0x1234)), 0x1234);
}

}  // namespace
