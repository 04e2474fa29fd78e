// The road of one accepted connection, in named stages: the TLS sniff (a ClientHello
// opens a TLS session), receiving the request head, routing it to the page or to the
// upgrade, and finishing the upgrade, after which the read loop serves the connection.
#include <string.h>
#include "net/engine_shared.h"
#include "net/http_page.h"
#include "net/pairing.h"
#include "net/peer_text.h"
#include "net/socket_setup.h"
#include "platform/output.h"
#include "tls/tls.h"

namespace {

// The first bytes of a TLS connection: a handshake record holding a ClientHello.
enum : uint8_t { TLS_RECORD_HANDSHAKE = 22, TLS_HANDSHAKE_CLIENT_HELLO = 1 };

// The TLS sniff: a ClientHello in the first bytes opens a TLS session and completes its
// handshake; anything else stays plain. False when the connection is to be closed.
bool sniff_tls(task_t* t, bool* is_tls) {
  n_tls_t* tls = &t->ws.tls;
  uint8_t hello[6];
  int64_t got = tls->peek(hello, sizeof hello);
  // Nothing arrived within the time limit: close now rather than wait it out again.
  if (got < 0 && sock_error_class(tls->err_recv) == SOCK_ERROR_TIMED_OUT) return false;
  if (got == 6 && hello[0] == TLS_RECORD_HANDSHAKE && hello[5] == TLS_HANDSHAKE_CLIENT_HELLO) {
    if (!tls_ready) return false;
    if (tls->open() != 0) return false;
    *is_tls = true;
    if (tls->handshake() != 0) return false;
  }
  return true;
}

// Receives the request head into pRAM, zero-terminated: its length, or 0 when the
// connection is to be closed. A plain connection must begin with "GET ".
int64_t receive_head(task_t* t) {
  n_tls_t* tls = &t->ws.tls;
  if (!tls->ssl) {
    uint8_t get[4];
    if (tls->peek(get, 4) != 4 || memcmp(get, "GET ", 4) != 0) return 0;
  }
  sock_set_last_error(0);
  int64_t n = tls->recv(t->pRAM, t->buffer_size - 1);
  if (n < 0) {
    out_printf("[%i] tls.recv(pRAM, size)\n", sock_last_error());
    return 0;
  }
  if (n == 0) {
    out_printf("\n[connection closed]");
    return 0;
  }
  t->pRAM[n] = 0;
  return n;
}

// Answers the upgrade and opens the ws object for messages; false when it is refused
// or the answer cannot be sent.
bool finish_upgrade(task_t* t, const http_request_t* head, bool admitted, bool is_tls, int32_t count) {
  n_tls_t* tls = &t->ws.tls;
  ws_t* ws = &t->ws;
  char c_header_server[WS_HEADER_CAPACITY];
  memset(c_header_server, 0, sizeof c_header_server);
  int64_t size = admitted ? ws->upgrade(head->req, head->n, c_header_server) : 0;
  if (size <= 0) {
    out_printf("\n\tInvalid or unsupported WebSocket handshake from the client!\n");
    return false;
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
    return false;
  }
  t->ack_pending = false;
  ws->open_for_messages();
  if (!t->quiet && active.fetch_add(0) == count) out_wprintf(L"%ls\n", is_tls ? L"WSS" : L"WS");
  return true;
}

}  // namespace

void serve_connection(task_t* t, socket_t so, int32_t count) {
  n_tls_t* tls = &t->ws.tls;
  ws_t* ws = &t->ws;
  bool is_tls = false;

  set_connection_options(so);
  tls->so_log = so;
  tls->so = so;
  // A peer that connects and sends nothing must not hold the task for ever.
  sock_setopt(so, SOCK_OPT_RCVTIMEO_MS, (int)engine_config->upgrade_timeout_ms);

  if (!sniff_tls(t, &is_tls)) return;
  ws->send_buf = t->p_send;
  ws->send_size = t->buffer_size;
  if (!t->pRAM || t->buffer_size < 256) return;
  int64_t n = receive_head(t);
  if (n <= 0) return;

  // Route: a GET that is not an upgrade gets the page (or a 404); the rest is an upgrade.
  // The head is parsed once, here, for the router and pairing; the handshake keeps its
  // own look at the bytes.
  http_request_t head;
  head.parse((const char*)t->pRAM, n);
  if (head.too_many_headers) {
    out_printf("\n\tRequest head too large!\n");
    return;
  }
  http_kind_t kind = http_request_kind(&head);
  if (kind == HTTP_PAGE || kind == HTTP_NOT_FOUND) {
    http_serve(tls, &head, (char*)t->pRAM, t->buffer_size, print_peer_text);
    return;
  }
  bool admitted = page_pairing.admits(&head);
  pairing_mask((char*)t->pRAM, &head);
  print_peer_text(head.req, (uint64_t)head.n);
  if (!finish_upgrade(t, &head, admitted, is_tls, count)) return;

  sock_setopt(so, SOCK_OPT_RCVTIMEO_MS, 0);
  sock_setopt(so, SOCK_OPT_KEEPALIVE, 1);
  sock_setopt(so, SOCK_OPT_RCVBUF, 64);
  t->upgraded = true;
  t->event_w.signal();
  read_loop(t);
}
