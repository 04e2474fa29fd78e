// The HTTP request head parser: header lines, names compared without case, lists.
#include "net/http_headers.h"
#include <string.h>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
bool blank(char c) { return c == ' ' || c == '\t'; }

void trim(const char** p, size_t* n) {
  while (*n && blank(**p)) {
    (*p)++;
    (*n)--;
  }
  while (*n && blank((*p)[*n - 1])) (*n)--;
}

}  // namespace

bool http_name_is(const char* a, size_t an, const char* b) {
  size_t bn = strlen(b);
  if (an != bn) return false;
  for (size_t i = 0; i < an; i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool http_contains_nocase(const char* a, size_t an, const char* b) {
  size_t bn = strlen(b);
  for (size_t i = 0; i + bn <= an; i++)
    if (http_name_is(a + i, bn, b)) return true;
  return false;
}

bool http_header_cursor_t::next(http_header_t* h) {
  if (pos == 0) {
    while (pos < n && req[pos] != '\n') pos++;
    if (pos < n) pos++;
  }
  while (pos < n) {
    int64_t start = pos;
    while (pos < n && req[pos] != '\n') pos++;
    int64_t end = pos;
    if (pos < n) pos++;
    if (end > start && req[end - 1] == '\r') end--;
    if (end == start) {  // the blank line: nothing after it is a header
      pos = n;
      return false;
    }
    const char* line = req + start;
    const char* colon = (const char*)memchr(line, ':', (size_t)(end - start));
    if (!colon) continue;
    h->name = line;
    h->name_len = (size_t)(colon - line);
    trim(&h->name, &h->name_len);
    h->value = colon + 1;
    h->value_len = (size_t)(req + end - h->value);
    trim(&h->value, &h->value_len);
    return true;
  }
  return false;
}

bool http_list_cursor_t::next(const char** item, size_t* len) {
  while (p < end) {
    const char* start = p;
    while (p < end && *p != ',') p++;
    const char* stop = p;
    if (p < end) p++;
    size_t n = (size_t)(stop - start);
    trim(&start, &n);
    if (n == 0) continue;
    *item = start;
    *len = n;
    return true;
  }
  return false;
}

int64_t http_head_end(const char* req, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    if (req[i] != '\n') continue;
    if (i + 1 < n && req[i + 1] == '\n') return i + 2;
    if (i + 2 < n && req[i + 1] == '\r' && req[i + 2] == '\n') return i + 3;
  }
  return 0;
}

namespace {

bool has_key_text(const char* req, int64_t n) {
  static const char* const keys[] = {"Sec-WebSocket-Key:", "Sec-WebSocket-Key1:", "Sec-WebSocket-Key2:"};
  for (const char* k : keys) {
    size_t kn = strlen(k);
    for (int64_t i = 0; i + (int64_t)kn <= n; i++)
      if (memcmp(req + i, k, kn) == 0) return true;
  }
  return false;
}

bool word_end(char c) { return c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

void http_request_t::parse(const char* r, int64_t len) {
  req = r;
  n = len;
  int64_t i = 0;
  while (i < n && !word_end(req[i])) i++;
  method = req;
  method_len = (size_t)i;
  target = req + i;
  target_len = 0;
  if (i < n && req[i] == ' ') {
    int64_t start = ++i;
    while (i < n && !word_end(req[i])) i++;
    target = req + start;
    target_len = (size_t)(i - start);
  }
  head_end = http_head_end(req, n);
  key_text = has_key_text(req, n);
  too_many_headers = false;
  header_count = 0;
  http_header_cursor_t c = {req, n, 0};
  http_header_t h;
  while (c.next(&h)) {
    if (header_count == HTTP_HEADERS_MAX) {
      too_many_headers = true;
      break;
    }
    headers[header_count++] = h;
  }
}

bool http_request_t::is_upgrade() const {
  if (key_text) return true;
  for (uint32_t i = 0; i < header_count; i++) {
    const http_header_t& h = headers[i];
    if (http_name_is(h.name, h.name_len, "sec-websocket-key") || http_name_is(h.name, h.name_len, "sec-websocket-key1") ||
        http_name_is(h.name, h.name_len, "sec-websocket-key2"))
      return true;
    if (http_name_is(h.name, h.name_len, "upgrade") && http_contains_nocase(h.value, h.value_len, "websocket"))
      return true;
  }
  return false;
}
