// Walks the header lines of an HTTP request head.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct http_header_t {
  const char* name;   // without the colon and the blanks before it
  size_t name_len;
  const char* value;  // without surrounding blanks
  size_t value_len;
};

struct http_header_cursor_t {
  const char* req;
  int64_t n;
  int64_t pos;  // 0 before the request line has been skipped

  // The next header line up to the blank line that ends the head; false at its end.
  // Lines without a colon are skipped.
  bool next(http_header_t* h);
};

// ASCII case-insensitive comparison of a counted text with a zero-terminated one.
bool http_name_is(const char* a, size_t an, const char* b);
// Whether b occurs in the counted text a, ASCII case-insensitively.
bool http_contains_nocase(const char* a, size_t an, const char* b);

// The elements of a comma-separated header value, each without surrounding blanks.
struct http_list_cursor_t {
  const char* p;
  const char* end;
  bool next(const char** item, size_t* len);
};
