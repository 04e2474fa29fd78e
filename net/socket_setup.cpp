// Socket options, engine addresses and the closing of the listening socket.
#include "net/socket_setup.h"
#include <string.h>
#include "net/engine_shared.h"

void set_common_options(const config_t* c, socket_t so) {
  sock_setopt(so, SOCK_OPT_RCVBUF, (int)(uint32_t)c->packet_length_r);
  sock_setopt(so, SOCK_OPT_SNDBUF, (int)(uint32_t)c->packet_length_r);
  sock_setopt(so, SOCK_OPT_TCP_NODELAY, 1);
  if (c->listen) sock_setopt(so, SOCK_OPT_TCP_FASTOPEN, c->connections);
  sock_setopt(so, SOCK_OPT_REUSEADDR, 1);
}

// A peer that vanished without closing (a phone that left the network) frees its task
// within about a minute: probes after 30 s of silence, 6 more 5 s apart, and the same
// limit for an answer that is never acknowledged (measured in tests/e2e/test_keepalive.py).
void set_connection_options(socket_t so) {
  sock_setopt(so, SOCK_OPT_KEEPALIVE, 1);
  sock_setopt(so, SOCK_OPT_TCP_KEEPIDLE, 30);
  sock_setopt(so, SOCK_OPT_TCP_KEEPINTVL, 5);
  sock_setopt(so, SOCK_OPT_TCP_KEEPCNT, 6);
  sock_setopt(so, SOCK_OPT_TCP_USER_TIMEOUT_MS, 60000);
}

void build_addr(sock_addr4_t* a, const char* text, uint16_t port) {
  memset(a, 0, sizeof *a);
  a->family = SOCK_AF_INET;
  a->port_be = sock_htons(port);
  uint32_t addr = 0;
  if (text[0] && !sock_inet_pton4(text, &addr)) addr = 0xFFFFFFFFu;  // not usable: bind fails
  a->addr_be = addr;
}

void close_listener() {
  socket_t s = so_listen.exchange(SOCKET_INVALID);
  if (s == SOCKET_INVALID) return;
  sock_shutdown(s, SOCK_SHUT_BOTH);
  sock_close(s);
}
