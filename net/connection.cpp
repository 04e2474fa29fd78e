// The road of one accepted connection, in named stages: the TLS sniff (a ClientHello
// opens a TLS session), receiving the request head, routing it to the page or to the
// upgrade, and finishing the upgrade, after which the read loop serves the connection.
// Everything before the upgrade shares one deadline, counted from the accept.
#include <string.h>
#include "input/held_input.h"
#include "net/engine_shared.h"
#include "net/http_page.h"
#include "net/pairing.h"
#include "net/peer_text.h"
#include "net/refusals.h"
#include "net/socket_setup.h"
#include "platform/output.h"
#include "platform/thread.h"
#include "tls/tls.h"

namespace {

// The first bytes of a TLS connection: a handshake record holding a ClientHello.
enum : uint8_t { TLS_RECORD_HANDSHAKE = 22, TLS_HANDSHAKE_CLIENT_HELLO = 1 };

// What receive_head returns besides a length.
enum : int64_t { HEAD_CLOSE = 0, HEAD_TOO_LARGE = -1 };

const char too_large_answer[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

bool timed_out(const n_tls_t* tls) { return sock_error_class(tls->err_recv) == SOCK_ERROR_TIMED_OUT; }

// The TLS sniff: a ClientHello in the first bytes opens a TLS session and completes its
// handshake; anything else stays plain. False when the connection is to be closed.
bool sniff_tls(task_t* t, bool* is_tls) {
  n_tls_t* tls = &t->ws.tls;
  uint8_t hello[6];
  int64_t got = tls->peek(hello, sizeof hello);
  // A record header that arrives piece by piece is waited for, within the deadline.
  while (got > 0 && got < 6 && hello[0] == TLS_RECORD_HANDSHAKE) {
    os_sleep_ms(10);
    got = tls->peek(hello, sizeof hello);
  }
  // Nothing arrived within the time limit, or the peer closed: close now.
  if (got <= 0) return false;
  if (got == 6 && hello[0] == TLS_RECORD_HANDSHAKE && hello[5] == TLS_HANDSHAKE_CLIENT_HELLO) {
    if (!tls_ready) return false;
    if (tls->open() != 0) return false;
    *is_tls = true;
    if (tls->handshake() != 0) return false;
  }
  return true;
}

// Whether the head is the older draft's, whose 8 key bytes follow the blank line.
bool wants_key3(const http_request_t* head) {
  bool key = false, key1 = false, key2 = false;
  for (uint32_t i = 0; i < head->header_count; i++) {
    const http_header_t& h = head->headers[i];
    key = key || http_name_is(h.name, h.name_len, "sec-websocket-key");
    key1 = key1 || http_name_is(h.name, h.name_len, "sec-websocket-key1");
    key2 = key2 || http_name_is(h.name, h.name_len, "sec-websocket-key2");
  }
  return key1 && key2 && !key;
}

// Receives the whole request head into pRAM, up to its blank line (for the older draft
// also the 8 bytes after it), zero-terminated and parsed into head, within the
// deadline and the receive buffer: its length; HEAD_CLOSE when the connection is to be
// closed; HEAD_TOO_LARGE when the head does not fit. A plain connection must begin
// with "GET ".
int64_t receive_head(task_t* t, http_request_t* head) {
  n_tls_t* tls = &t->ws.tls;
  char* buf = (char*)t->pRAM;
  const int64_t room = (int64_t)t->buffer_size - 1;
  int64_t n = 0;
  int64_t wanted = 0;  // bytes the head needs, once its blank line is in
  for (;;) {
    if (n >= room) return HEAD_TOO_LARGE;
    sock_set_last_error(0);
    int64_t r = tls->recv(buf + n, (uint64_t)(room - n));
    if (r < 0) {
      if (!timed_out(tls)) out_printf("[%i] tls.recv(pRAM, size)\n", sock_last_error());
      return HEAD_CLOSE;
    }
    if (r == 0) {
      if (n > 0 || tls->ssl) out_printf("\n[connection closed]");
      return HEAD_CLOSE;
    }
    n += r;
    buf[n] = 0;
    if (!tls->ssl && memcmp(buf, "GET ", n < 4 ? (size_t)n : 4) != 0) return HEAD_CLOSE;
    if (wanted == 0) {
      int64_t end = http_head_end(buf, n);
      if (end == 0) continue;
      head->parse(buf, n);
      if (head->too_many_headers) return HEAD_TOO_LARGE;
      wanted = wants_key3(head) ? end + 8 : end;
    }
    if (n >= wanted) {
      head->parse(buf, n);
      return n;
    }
  }
}

// Answers the upgrade and opens the ws object for messages; false when it is refused
// or the answer cannot be sent.
bool finish_upgrade(task_t* t, const http_request_t* head, bool is_tls, int32_t count) {
  n_tls_t* tls = &t->ws.tls;
  ws_t* ws = &t->ws;
  char c_header_server[WS_HEADER_CAPACITY];
  memset(c_header_server, 0, sizeof c_header_server);
  // The handshake sees the head (and the older draft's key bytes), not what may follow.
  int64_t n = wants_key3(head) ? head->head_end + 8 : head->head_end;
  t->pRAM[n] = 0;
  int64_t size = ws->upgrade(head->req, n, c_header_server);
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

void serve_connection(task_t* t, socket_t so, int32_t count, uint32_t peer_be) {
  n_tls_t* tls = &t->ws.tls;
  ws_t* ws = &t->ws;
  bool is_tls = false;

  set_connection_options(so);
  tls->so_log = so;
  tls->so = so;
  // A peer that sends nothing, or sends slowly, must not hold the task past the limit.
  tls->deadline_ms = os_monotonic_ms() + engine_config->upgrade_timeout_ms;

  if (!sniff_tls(t, &is_tls)) return;
  ws->send_buf = t->p_send;
  ws->send_size = t->buffer_size;
  if (!t->pRAM || t->buffer_size < 256) return;
  http_request_t head;
  int64_t n = receive_head(t, &head);
  if (n == HEAD_TOO_LARGE) {
    out_printf("\n\tRequest head too large!\n");
    tls->send(too_large_answer, sizeof too_large_answer - 1);
    return;
  }
  if (n == HEAD_CLOSE) return;

  // Route: a GET that is not an upgrade gets the page (or a 404); the rest is an upgrade.
  // The head is parsed once, for the router and pairing; the handshake keeps its own
  // look at the bytes. It is printed only with every offered key masked.
  http_kind_t kind = http_request_kind(&head);
  if (kind == HTTP_UPGRADE && (page_pairing.token_len || page_pairing.origin_count)) {
    // A refused pairing is one short line, not the request; an address that keeps
    // guessing is refused without a look until its back-off has passed.
    uint64_t now = os_monotonic_ms();
    if (refusals_backed_off(peer_be, now)) {
      refusals_record(peer_be, now, false);
      return;
    }
    if (!page_pairing.admits(&head)) {
      refusals_record(peer_be, now, true);
      return;
    }
    refusals_forget(peer_be);
  }
  pairing_mask((char*)t->pRAM, &head);
  print_peer_text(head.req, (uint64_t)head.n);
  if (kind == HTTP_PAGE || kind == HTTP_NOT_FOUND) {
    http_serve(tls, &head);
    return;
  }
  if (!finish_upgrade(t, &head, is_tls, count)) return;

  tls->deadline_ms = 0;
  sock_setopt(so, SOCK_OPT_RCVTIMEO_MS, 0);
  sock_setopt(so, SOCK_OPT_SNDTIMEO_MS, 0);
  sock_setopt(so, SOCK_OPT_KEEPALIVE, 1);
  sock_setopt(so, SOCK_OPT_RCVBUF, 64);
  t->upgraded = true;
  t->event_w.signal();
  read_loop(t);
  release_held_at_close(&t->input);
}
