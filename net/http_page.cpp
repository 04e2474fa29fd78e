// The touchpad page on the WebSocket port: routing a plain GET and sending its answer.
#include "net/http_page.h"
#include <string.h>
#include "net/http_headers.h"
#include "platform/output.h"
#include "tls/tls.h"

page_announce_fn page_announce_hook = nullptr;

namespace {

const char not_found_body[] = "Not found\n";

// What the handshake itself looks for: these texts anywhere in the request make it an
// upgrade attempt, so that every request the handshake would answer still reaches it.
bool has_handshake_key(const char* req, int64_t n) {
  static const char* const keys[] = {"Sec-WebSocket-Key:", "Sec-WebSocket-Key1:", "Sec-WebSocket-Key2:"};
  for (const char* k : keys) {
    size_t kn = strlen(k);
    for (int64_t i = 0; i + (int64_t)kn <= n; i++)
      if (memcmp(req + i, k, kn) == 0) return true;
  }
  return false;
}

// Header lines spelled in any case: a WebSocket key, or Upgrade naming websocket.
bool has_upgrade_header(const char* req, int64_t n) {
  http_header_cursor_t c = {req, n, 0};
  http_header_t h;
  while (c.next(&h)) {
    if (http_name_is(h.name, h.name_len, "sec-websocket-key") || http_name_is(h.name, h.name_len, "sec-websocket-key1") ||
        http_name_is(h.name, h.name_len, "sec-websocket-key2"))
      return true;
    if (http_name_is(h.name, h.name_len, "upgrade") && http_contains_nocase(h.value, h.value_len, "websocket"))
      return true;
  }
  return false;
}

bool send_all(n_tls_t* tls, const void* p, uint64_t n) {
  const char* c = (const char*)p;
  while (n > 0) {
    int64_t w = tls->send(c, n);
    if (w <= 0) return false;
    c += w;
    n -= (uint64_t)w;
  }
  return true;
}

}  // namespace

int64_t http_head_end(const char* req, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    if (req[i] != '\n') continue;
    if (i + 1 < n && req[i + 1] == '\n') return i + 2;
    if (i + 2 < n && req[i + 1] == '\r' && req[i + 2] == '\n') return i + 3;
  }
  return 0;
}

http_kind_t http_request_kind(const char* req, int64_t n) {
  if (has_handshake_key(req, n) || has_upgrade_header(req, n)) return HTTP_UPGRADE;
  if (n < 4 || memcmp(req, "GET ", 4) != 0) return HTTP_OTHER;
  // The target runs to the next space; "/" alone, or with a query, is the page.
  int64_t i = 4;
  int64_t start = i;
  while (i < n && req[i] != ' ' && req[i] != '\r' && req[i] != '\n') i++;
  int64_t len = i - start;
  if (len >= 1 && req[start] == '/' && (len == 1 || req[start + 1] == '?')) return HTTP_PAGE;
  return HTTP_NOT_FOUND;
}

int64_t http_answer(http_kind_t kind, char* head, size_t cap, const unsigned char** body, size_t* body_size) {
  int len;
  if (kind == HTTP_PAGE) {
    *body = touchpad_html;
    *body_size = touchpad_html_size;
    len = out_snprintf(head, cap,
                       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %zu\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                       touchpad_html_size);
  } else if (kind == HTTP_NOT_FOUND) {
    *body = (const unsigned char*)not_found_body;
    *body_size = sizeof not_found_body - 1;
    len = out_snprintf(head, cap,
                       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                       "Connection: close\r\n\r\n",
                       sizeof not_found_body - 1);
  } else {
    return -1;
  }
  return len;
}

int32_t http_serve(n_tls_t* tls, char* buf, int64_t n, uint64_t cap, http_print_fn print) {
  while (http_head_end(buf, n) == 0) {
    if ((uint64_t)n + 1 >= cap) {
      print(buf, (uint64_t)n);
      out_printf("\n\tRequest head too large!\n");
      return -1;
    }
    sock_set_last_error(0);
    int64_t r = tls->recv(buf + n, cap - 1 - (uint64_t)n);
    if (r < 0) {
      out_printf("[%i] tls.recv(pRAM, size)\n", sock_last_error());
      return -1;
    }
    if (r == 0) {
      out_printf("\n[connection closed]");
      return -1;
    }
    n += r;
    buf[n] = 0;
  }
  print(buf, (uint64_t)n);
  http_kind_t kind = http_request_kind(buf, n);
  char head[256];
  const unsigned char* body = nullptr;
  size_t body_size = 0;
  int64_t head_len = http_answer(kind, head, sizeof head, &body, &body_size);
  if (head_len <= 0) {
    out_printf("\n\tInvalid or unsupported WebSocket handshake from the client!\n");
    return -1;
  }
  if (!send_all(tls, head, (uint64_t)head_len) || !send_all(tls, body, body_size)) {
    out_printf("[%i] tls.send(page)\n", sock_last_error());
    return -1;
  }
  int32_t status = kind == HTTP_PAGE ? 200 : 404;
  out_printf(":: http %d\n", status);
  return status;
}
