// Pairing: the token and origin checks of an upgrade, and the token's masking.
#include "net/pairing.h"
#include <string.h>
#include "crypt/base64.h"
#include "net/http_headers.h"
#include "platform/random.h"

// Decides whether a WebSocket upgrade may go on, by comparing the key offered as a subprotocol and
// the Origin header with what setup stored in a pairing_t. A record with no token and no origins
// admits any request whose headers were not too many. Masking overwrites the bytes that the parsed
// headers point to, so pairing_mask must run after admits, which still needs the real key.
pairing_t page_pairing;

namespace {

const size_t prefix_len = sizeof PAIRING_PROTOCOL_PREFIX - 1;

bool token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool host_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_key(const char* item, size_t len) {
  return len >= prefix_len && memcmp(item, PAIRING_PROTOCOL_PREFIX, prefix_len) == 0;
}

}  // namespace

bool pairing_token_valid(const char* s) {
  if (!s) return false;
  size_t n = strlen(s);
  if (n == 0 || n > PAIRING_TOKEN_MAX) return false;
  for (size_t i = 0; i < n; i++)
    if (!token_char(s[i])) return false;
  return true;
}

bool pairing_origin_valid(const char* s) {
  if (!s) return false;
  size_t n = strlen(s);
  // The limit leaves room for the terminating zero in origins, so the longest origin has 255
  // characters.
  if (n >= PAIRING_ORIGIN_MAX) return false;
  const char* p;
  if (!strncmp(s, "http://", 7))
    p = s + 7;
  else if (!strncmp(s, "https://", 8))
    p = s + 8;
  else
    return false;
  const char* host = p;
  if (*p == '[') {  // an IPv6 literal
    p++;
    while (*p && *p != ']' && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F') ||
                               *p == ':' || *p == '.'))
      p++;
    // Only the kind of characters between the brackets is checked: "[::1]" passes, "[]" does not.
    if (*p != ']' || p == host + 1) return false;
    p++;
  } else {
    while (host_char(*p)) p++;
    if (p == host) return false;
  }
  if (*p == ':') {
    const char* digits = ++p;
    while (*p >= '0' && *p <= '9') p++;
    if (p == digits || p - digits > 5) return false;
  }
  if (*p == '/') p++;
  return *p == 0;
}

// The loop runs bn times whatever the bytes are, with zeros standing in for a missing end of a.
// Unequal lengths already make diff non-zero: 3 against 5 starts it at 6, and OR never clears a
// bit.
bool pairing_equal(const char* a, size_t an, const char* b, size_t bn) {
  size_t diff = an ^ bn;
  for (size_t i = 0; i < bn; i++) diff |= (unsigned char)b[i] ^ (unsigned char)(i < an ? a[i] : 0);
  return diff == 0;
}

// A caller must not go on after a non-zero result, because the record left behind has token_len 0
// and so asks for no token.
int32_t pairing_t::setup(const char* secret, const char* const* origin_list, uint32_t count) {
  memset(this, 0, sizeof *this);
  if (count > PAIRING_ORIGINS_MAX) return -1;
  for (uint32_t i = 0; i < count; i++) {
    if (!pairing_origin_valid(origin_list[i])) return -1;
    size_t n = strlen(origin_list[i]);
    if (origin_list[i][n - 1] == '/') n--;
    memcpy(origins[i], origin_list[i], n);
    origins[i][n] = 0;
  }
  origin_count = count;
  if (!secret) return 0;
  if (!strcmp(secret, "auto")) {
    uint8_t bytes[PAIRING_AUTO_BYTES];
    int32_t rc = os_random(bytes, sizeof bytes);
    if (rc != 0) {
      memset(this, 0, sizeof *this);
      return rc;
    }
    token_len = (uint32_t)base64url_encode(bytes, sizeof bytes, token);
    memset(bytes, 0, sizeof bytes);
    return 0;
  }
  if (!pairing_token_valid(secret)) return -1;
  token_len = (uint32_t)strlen(secret);
  // The terminating zero comes from the memset above; at most 128 of the 129 bytes are filled
  // here.
  memcpy(token, secret, token_len);
  return 0;
}

bool pairing_t::admits(const http_request_t* head) const {
  if (head->too_many_headers) return false;
  bool token_ok = token_len == 0;
  // Kept outside the header loop, so a second Sec-WebSocket-Protocol header brings no second
  // guess.
  bool key_seen = false;
  uint32_t origin_headers = 0;
  http_header_t origin = {};
  for (uint32_t i = 0; i < head->header_count; i++) {
    const http_header_t& h = head->headers[i];
    if (http_name_is(h.name, h.name_len, "origin")) {
      origin_headers++;
      origin = h;
    } else if (http_name_is(h.name, h.name_len, "sec-websocket-protocol")) {
      http_list_cursor_t list = {h.value, h.value + h.value_len};
      const char* item;
      size_t len;
      while (list.next(&item, &len)) {
        if (!is_key(item, len) || key_seen) continue;
        key_seen = true;  // only the first key offered counts: one guess per request
        if (token_len) token_ok = pairing_equal(item + prefix_len, len - prefix_len, token, token_len);
      }
    }
  }
  if (!token_ok) return false;
  if (origin_count == 0) return true;
  // A missing Origin is refused once origins are set, and so is a repeated one, of which only the
  // last was kept.
  if (origin_headers != 1) return false;
  for (uint32_t i = 0; i < origin_count; i++)
    if (http_name_is(origin.value, origin.value_len, origins[i])) return true;
  return false;
}

void pairing_mask(char* req, const http_request_t* head) {
  for (uint32_t i = 0; i < head->header_count; i++) {
    const http_header_t& h = head->headers[i];
    if (!http_name_is(h.name, h.name_len, "sec-websocket-protocol")) continue;
    http_list_cursor_t list = {h.value, h.value + h.value_len};
    const char* item;
    size_t len;
    // Unlike admits, this goes through all keys, not just the first. The prefix and the length
    // stay, so the parsed offsets remain right.
    while (list.next(&item, &len))
      if (is_key(item, len)) memset(req + (item - head->req) + prefix_len, '*', len - prefix_len);
  }
}
