#include <string.h>
#include "app/report.h"
#include "input/held_input.h"
#include "net/engine.h"
#include "net/http_page.h"
#include "net/pairing.h"
#include "platform/output.h"
#include "tls/tls.h"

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

void close_listener() {
  socket_t s = so_listen.exchange(SOCKET_INVALID);
  if (s == SOCKET_INVALID) return;
  sock_shutdown(s, SOCK_SHUT_BOTH);
  sock_close(s);
}

void print_peer_text(const char* bytes, uint64_t n) {
  char out[4096];
  size_t o = 0;
  for (uint64_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)bytes[i];
    if (o + 4 >= sizeof out) {
      out_write(OUT_STDOUT, out, o);
      o = 0;
    }
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      out[o++] = '\\';
      out[o++] = 'x';
      out[o++] = hex[c >> 4];
      out[o++] = hex[c & 15];
    } else {
      out[o++] = (char)c;
    }
  }
  if (o) out_write(OUT_STDOUT, out, o);
}

static void build_addr(sock_addr4_t* a, const char* text, uint16_t port) {
  memset(a, 0, sizeof *a);
  a->family = SOCK_AF_INET;
  a->port_be = sock_htons(port);
  uint32_t addr = 0;
  if (text[0] && !sock_inet_pton4(text, &addr)) addr = 0xFFFFFFFFu;  // not usable: bind fails
  a->addr_be = addr;
}

static input_state_t* task_input(void* tasks, size_t i) { return &((task_t*)tasks)[i].input; }

int32_t N_SOCKET::listener_start(event_t* exit_event) {
  uint16_t granted = 0;
  int rc = sock_startup(0x0202, &granted);
  if (rc != 0) {
    report_error((uint32_t)rc, L"WSAStartup(wsa_version_requested, &wsa_data)");
    sock_cleanup();
    return rc;
  }
  if (granted != 0x0202) {
    out_wprintf(L"Version 2.2 of Winsock is required, but not available!\r\n");
    sock_cleanup();
    return -1;
  }
  build_addr(&addr_local, conf.addr_local, conf.port_local);
  build_addr(&addr_remote, conf.addr_remote, conf.port_remote);
  if (!conf.listen) return client_connector();

  socket_t so = sock_create(SOCK_AF_INET, conf.so_type, conf.so_protocol);
  if (so == SOCKET_INVALID) {
    report_error((uint32_t)sock_last_error(), L"socket(AF_INET, cso_type, cso_protocol)");
    return -1;
  }
  set_common_options(&conf, so);
  out_wprintf(L":: bind(" FMT_HS L":%u)  ", conf.addr_local[0] ? conf.addr_local : "0.0.0.0",
              (unsigned)conf.port_local);
  if (sock_bind(so, &addr_local) != 0) {
    int e = sock_last_error();
    report_error((uint32_t)e, L"\nbind(so, (sockaddr *) &addr_local, sizeof(addr_local))");
    if (e == SOCK_EACCES && conf.port_local < 1024)
      out_wprintf(L"!! port %u needs administrator rights here; choose another with --port N\n",
                  (unsigned)conf.port_local);
    sock_close(so);
    return -1;
  }
  if (sock_listen(so, conf.connections) != 0) {
    report_error((uint32_t)sock_last_error(), L"listen(so, cw_connections)");
    sock_close(so);
    return -1;
  }
  out_wprintf(L"WS%ls  max connections: %u\n:: waiting for client connection...\n\n", tls_ready ? L" WSS" : L"",
              (unsigned)conf.connections);
  if (page_announce_hook) page_announce_hook(&conf, tls_ready);
  so_listen = so;
  for (uint32_t i = 0; i < conf.connections; i++) tasks[i].event_r.signal();
  if (exit_event->valid) exit_event->wait();
  input_release_at_exit(task_input, tasks, conf.connections);
  return 0;
}

static int64_t peek(task_t* t, void* buf, uint64_t n) {
  for (;;) {
    int64_t r = t->ws.tls.peek(buf, n);
    if (r > 0) return r;
    t->ws.tls.err_recv = sock_last_error();
    if (r == 0) t->ws.tls.err_recv = 0;
    if (t->ws.tls.err_recv != 4) return r;
    sock_set_last_error(0);
  }
}

static void leave_accept_loop(task_t* t, int e, const sock_addr4_t* addr, int32_t addr_size) {
  if (e == SOCK_ECLOSED_WHILE_WAITING) close_listener();
  if (stopping) return;
  stopping = true;
  t->running = false;
  socket_t l = so_listen;
  if (l != SOCKET_INVALID) {
    out_wprintf(L"!! server %02u  accept(so_listen:%i, (sockaddr *) &addr_listen:%08llx, &addr_listen_size:%u)\n",
                t->index, (int)l, (unsigned long long)(uintptr_t)addr, (unsigned)addr_size);
    report_error((uint32_t)e, nullptr);
  }
}

// Serves one accepted connection up to its end; returns after the socket is closed.
static void serve_connection(task_t* t, socket_t so, int32_t count) {
  n_tls_t* tls = &t->ws.tls;
  ws_t* ws = &t->ws;
  const config_t* c = engine_config;
  bool is_tls = false;
  char c_header_server[2048];

  set_connection_options(so);
  tls->so_log = so;
  tls->so = so;
  // A peer that connects and sends nothing must not hold the task for ever.
  sock_setopt(so, SOCK_OPT_RCVTIMEO_MS, (int)c->upgrade_timeout_ms);

  uint8_t hello[6];
  int64_t got = peek(t, hello, sizeof hello);
  // Nothing arrived within the time limit: close now rather than wait it out again.
  if (got < 0 && (tls->err_recv == SOCK_EWOULDBLOCK || tls->err_recv == SOCK_ETIMEDOUT)) return;
  if (got == 6 && hello[0] == 22 && hello[5] == 1) {
    if (!tls_ready) return;
    if (tls->open() != 0) return;
    is_tls = true;
    if (tls->handshake() != 0) return;
  }
  ws->send_buf = t->p_send;
  ws->send_size = t->buffer_size;
  if (!t->pRAM || t->buffer_size < 256) return;
  if (!tls->ssl) {
    uint8_t get[4];
    if (peek(t, get, 4) != 4 || memcmp(get, "GET ", 4) != 0) return;
  }
  ws->need_more = false;
  ws->more_follows = false;
  ws->fragmented = false;
  memset(c_header_server, 0, sizeof c_header_server);

  sock_set_last_error(0);
  int64_t n = tls->recv(t->pRAM, t->buffer_size - 1);
  if (n < 0) {
    out_printf("[%i] tls.recv(pRAM, size)\n", sock_last_error());
    return;
  }
  if (n == 0) {
    out_printf("\n[connection closed]");
    return;
  }
  t->pRAM[n] = 0;
  http_kind_t kind = http_request_kind((const char*)t->pRAM, n);
  if (kind == HTTP_PAGE || kind == HTTP_NOT_FOUND) {
    http_serve(tls, (char*)t->pRAM, n, t->buffer_size, print_peer_text);
    return;
  }
  bool admitted = page_pairing.admits((const char*)t->pRAM, n);
  pairing_mask((char*)t->pRAM, n);
  print_peer_text((const char*)t->pRAM, (uint64_t)n);
  int64_t size = admitted ? ws->upgrade((const char*)t->pRAM, n, c_header_server) : 0;
  if (size <= 0) {
    out_printf("\n\tInvalid or unsupported WebSocket handshake from the client!\n");
    return;
  }
  if (ws->version < 13) {
    out_printf("\n\n");
    print_peer_text(c_header_server, strnlen(c_header_server, sizeof c_header_server));
    out_printf("\n\n");
  } else {
    print_peer_text(c_header_server, strnlen(c_header_server, sizeof c_header_server));
  }
  if (tls->send(c_header_server, (uint64_t)size) == -1) {
    out_printf("[%i] tls.send(c_header_server, c_header_server_size)\n", sock_last_error());
    return;
  }
  ws->msg_type = 1;
  ws->pending = 3;
  ws->fresh = 1;
  t->ack_pending = false;
  ws->is_connected = true;
  if (!t->quiet && active.fetch_add(0) == count) out_wprintf(L"%ls\n", is_tls ? L"WSS" : L"WS");
  sock_setopt(so, SOCK_OPT_RCVTIMEO_MS, 0);
  sock_setopt(so, SOCK_OPT_KEEPALIVE, 1);
  sock_setopt(so, SOCK_OPT_RCVBUF, 64);
  t->upgraded = true;
  t->event_w.signal();
  read_loop(t);
  release_held_at_close(&t->input);
}

int32_t accept_loop(task_t* t) {
  sock_addr4_t addr_listen;
  for (;;) {
    int32_t addr_listen_size = (int32_t)sizeof addr_listen;
    socket_t so = sock_accept(so_listen, &addr_listen, &addr_listen_size);
    if (so == SOCKET_INVALID) {
      int e = sock_last_error();
      // A connection reset or aborted before it was taken is skipped (Linux reports it as
      // aborted); an interrupted call is retried where that code does not mean "closed".
      if (e == SOCK_ECONNRESET || e == SOCK_ECONNABORTED) continue;
      if (SOCK_EINTR != SOCK_ECLOSED_WHILE_WAITING && e == SOCK_EINTR) continue;
      leave_accept_loop(t, e, &addr_listen, addr_listen_size);
      return -1;
    }
    int32_t count = active.fetch_add(1) + 1;
    t->connected = true;
    if (!t->quiet) {
      const uint8_t* a = (const uint8_t*)&addr_listen.addr_be;
      out_wprintf(L"\r:: SYN from %u.%u.%u.%u:%u  :: server_%02u.working  active %02u/%02u  so %i  ", a[0], a[1],
                  a[2], a[3], (unsigned)sock_ntohs(addr_listen.port_be), t->index, (unsigned)count,
                  (unsigned)connection_limit, (int)so);
      out_wprintf(L"\n");
    }
    serve_connection(t, so, count);
    t->ws.tls.close();
    t->upgraded = false;
    t->connected = false;
    t->ws.is_connected = false;
    int32_t now = active.fetch_sub(1) - 1;
    if (!t->quiet)
      out_wprintf(L":: server_%02u.fin  active %02u/%02u  so %i\n", t->index, (unsigned)now,
                  (unsigned)connection_limit, (int)so);
  }
}
