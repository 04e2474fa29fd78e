// The HTTP request head: the header line walker, the head parsed once for the page
// router and pairing, and the comparisons they use.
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

// Offset just past the blank line that ends the request head, or 0 while it is missing.
int64_t http_head_end(const char* req, int64_t n);

enum : uint32_t { HTTP_HEADERS_MAX = 100 };  // header lines a head may have

// A request head parsed once. The spans point into the parsed bytes, which must stay
// in place while the record is used.
struct http_request_t {
  const char* req;
  int64_t n;
  const char* method;  // the request line's first word
  size_t method_len;
  const char* target;  // the word after the first space
  size_t target_len;
  int64_t head_end;    // as http_head_end
  // The handshake's own key texts occur somewhere in the bytes (the handshake finds
  // them wherever they stand, so such a request is an upgrade attempt).
  bool key_text;
  bool too_many_headers;  // more than HTTP_HEADERS_MAX lines: the rest was not read
  uint32_t header_count;
  http_header_t headers[HTTP_HEADERS_MAX];

  void parse(const char* req, int64_t n);
  // Whether the head names a WebSocket upgrade: key text, a key header in any case, or
  // Upgrade naming websocket.
  bool is_upgrade() const;
};
