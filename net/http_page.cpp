// The touchpad page on the WebSocket port: routing a plain GET and sending its answer.
#include "net/http_page.h"
#include <string.h>
#include "net/http_headers.h"
#include "net/pairing.h"
#include "net/web_assets.h"
#include "platform/output.h"
#include "tls/tls.h"

page_announce_fn page_announce_hook = nullptr;

namespace {

const char not_found_body[] = "Not found\n";

// The target's path: up to its query.
size_t path_len(const http_request_t* head) {
  size_t n = 0;
  while (n < head->target_len && head->target[n] != '?') n++;
  return n;
}

// Whether the origin of the page that made this request (its scheme and Host header)
// is one pairing lets connect.
bool page_origin_listed(const http_request_t* head, bool tls) {
  for (uint32_t i = 0; i < head->header_count; i++) {
    const http_header_t& h = head->headers[i];
    if (!http_name_is(h.name, h.name_len, "host")) continue;
    char origin[PAIRING_ORIGIN_MAX];
    int len = out_snprintf(origin, sizeof origin, "%s://%.*s", tls ? "https" : "http", (int)h.value_len, h.value);
    if (len <= 0 || (size_t)len >= sizeof origin) return false;
    return page_pairing.origin_listed(origin, (size_t)len);
  }
  return page_pairing.origin_count == 0;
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

http_kind_t http_request_kind(const http_request_t* head) {
  if (head->too_many_headers) return HTTP_OTHER;
  if (head->is_upgrade()) return HTTP_UPGRADE;
  if (head->n < 4 || memcmp(head->req, "GET ", 4) != 0) return HTTP_OTHER;
  size_t len = path_len(head);
  if (web_asset_find(head->target, len)) return HTTP_PAGE;
  if (len == 8 && memcmp(head->target, "/pairing", 8) == 0) return HTTP_PAIRING;
  return HTTP_NOT_FOUND;
}

int64_t http_answer(const http_request_t* head, http_kind_t kind, bool tls, char* answer, size_t cap,
                    const unsigned char** body, size_t* body_size) {
  int len;
  *body = nullptr;
  *body_size = 0;
  if (kind == HTTP_PAGE) {
    const web_asset_t* a = web_asset_find(head->target, path_len(head));
    if (!a) return -1;
    *body = a->data;
    *body_size = a->size;
    len = out_snprintf(answer, cap,
                       "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                       "Cache-Control: %s\r\nConnection: close\r\n\r\n",
                       a->content_type, a->size, a->cache);
  } else if (kind == HTTP_PAIRING) {
    char state[64];
    int state_len = out_snprintf(state, sizeof state, "{\"key\":%s,\"origin\":%s}\n",
                                 page_pairing.token_len ? "true" : "false",
                                 page_origin_listed(head, tls) ? "true" : "false");
    if (state_len <= 0 || (size_t)state_len >= sizeof state) return -1;
    len = out_snprintf(answer, cap,
                       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                       "Cache-Control: no-store\r\nConnection: close\r\n\r\n%s",
                       state_len, state);
  } else if (kind == HTTP_NOT_FOUND) {
    *body = (const unsigned char*)not_found_body;
    *body_size = sizeof not_found_body - 1;
    len = out_snprintf(answer, cap,
                       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                       "Connection: close\r\n\r\n",
                       sizeof not_found_body - 1);
  } else {
    return -1;
  }
  if (len <= 0 || (size_t)len >= cap) return -1;
  return len;
}

int32_t http_refuse_upgrade(n_tls_t* tls, pairing_verdict_t why) {
  const char* reason = why == PAIRING_BAD_ORIGIN    ? "pairing: this origin is not allowed\n"
                       : why == PAIRING_BACKING_OFF ? "pairing: too many refusals from this address, try again later\n"
                                                    : "pairing: the key is missing or wrong\n";
  char answer[256];
  int len = out_snprintf(answer, sizeof answer,
                         "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                         "Connection: close\r\n\r\n%s",
                         strlen(reason), reason);
  if (len <= 0 || (size_t)len >= sizeof answer || !send_all(tls, answer, (uint64_t)len)) return -1;
  return 403;
}

int32_t http_serve(n_tls_t* tls, const http_request_t* head) {
  http_kind_t kind = http_request_kind(head);
  char answer[512];
  const unsigned char* body = nullptr;
  size_t body_size = 0;
  int64_t answer_len = http_answer(head, kind, tls->ssl.load() != nullptr, answer, sizeof answer, &body, &body_size);
  if (answer_len <= 0) {
    out_printf("\n\tInvalid or unsupported WebSocket handshake from the client!\n");
    return -1;
  }
  if (!send_all(tls, answer, (uint64_t)answer_len) || (body_size && !send_all(tls, body, body_size))) {
    out_printf("[%i] tls.send(page)\n", sock_last_error());
    return -1;
  }
  int32_t status = kind == HTTP_NOT_FOUND ? 404 : 200;
  out_printf(":: http %d\n", status);
  return status;
}
