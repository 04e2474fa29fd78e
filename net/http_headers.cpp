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
