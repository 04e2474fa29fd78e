// The touchpad page on the WebSocket port: routing a plain GET and sending its answer.
#include "net/http_page.h"
#include <string.h>
#include "net/http_headers.h"
#include "platform/output.h"
#include "tls/tls.h"

page_announce_fn page_announce_hook = nullptr;

namespace {

const char not_found_body[] = "Not found\n";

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

http_kind_t http_request_kind(const http_request_t* head) {
  if (head->too_many_headers) return HTTP_OTHER;
  if (head->is_upgrade()) return HTTP_UPGRADE;
  if (head->n < 4 || memcmp(head->req, "GET ", 4) != 0) return HTTP_OTHER;
  // "/" alone, or with a query, is the page.
  const char* t = head->target;
  size_t len = head->target_len;
  if (len >= 1 && t[0] == '/' && (len == 1 || t[1] == '?')) return HTTP_PAGE;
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

int32_t http_serve(n_tls_t* tls, const http_request_t* head) {
  http_kind_t kind = http_request_kind(head);
  char answer[256];
  const unsigned char* body = nullptr;
  size_t body_size = 0;
  int64_t answer_len = http_answer(kind, answer, sizeof answer, &body, &body_size);
  if (answer_len <= 0) {
    out_printf("\n\tInvalid or unsupported WebSocket handshake from the client!\n");
    return -1;
  }
  if (!send_all(tls, answer, (uint64_t)answer_len) || !send_all(tls, body, body_size)) {
    out_printf("[%i] tls.send(page)\n", sock_last_error());
    return -1;
  }
  int32_t status = kind == HTTP_PAGE ? 200 : 404;
  out_printf(":: http %d\n", status);
  return status;
}
