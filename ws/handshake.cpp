// The opening handshake: answers an HTTP upgrade request in the current form
// (Sec-WebSocket-Key, SHA-1 accept value) or the draft-76 form (two keys, MD5 answer).
// Every look at the request stays inside its n bytes.
#include <string.h>

#include "platform/output.h"
#include "ws/ws.h"

namespace {

const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

const char response_fmt[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: %s\r\n\r\n";

const char response_76_fmt[] =
    "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Origin: %s\r\nSec-WebSocket-Location: ws://%s/\r\n"
    "Sec-WebSocket-Protocol: dumb-increment-protocol\r\n\r\n";

const char protocol_line[] = "Sec-WebSocket-Protocol: ";

// Offered by a page that pairs with a token: the token follows it. It is proof of the
// pairing, never a protocol to agree on.
const char key_protocol_prefix[] = "swipehost.key.";

// Origin, Host and each key's digit string: at most 127 bytes and a zero byte.
const int64_t field_capacity = 128;

// The draft-76 response with both fields at their longest, plus the answer, always fits.
static_assert(sizeof response_76_fmt + 2 * (field_capacity - 1) + 16 <= WS_HEADER_CAPACITY,
              "draft-76 response must fit the response buffer");

// Value bytes end at a space, a control byte or a byte 0x80-0xFF.
bool is_value_byte(char c) { return (int8_t)c > 32; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// Whether the len bytes at p equal text, ignoring ASCII case.
bool same_nocase(const char* p, const char* text, int64_t len) {
  for (int64_t i = 0; i < len; ++i)
    if (lower(p[i]) != lower(text[i])) return false;
  return true;
}

// Offset of the header's value in req, or -1 when the header text does not occur at or
// after offset from. Names match whatever their letters' case (HTTP header names are
// case-insensitive). The match may lie inside a longer name or in a body; the value
// starts after the first ':' from the match and the bytes at most 32 (as signed bytes)
// that follow it. *after, when given, receives the offset just past the match.
int64_t header_value(const char* req, int64_t n, const char* name, int64_t from = 0, int64_t* after = nullptr) {
  const int64_t len = (int64_t)strlen(name);
  int64_t at = -1;
  for (int64_t i = from; i + len <= n; ++i) {
    if (lower(req[i]) == lower(name[0]) && same_nocase(req + i, name, len)) {
      at = i;
      break;
    }
  }
  if (at < 0) return -1;
  if (after) *after = at + len;
  int64_t i = at;
  while (i < n && req[i] != ':') ++i;
  if (i < n) ++i;
  while (i < n && !is_value_byte(req[i])) ++i;
  return i;
}

// Length of the token at offset v: its first byte always, then value bytes. Empty only
// when v is at the request's end.
int64_t token_length(const char* req, int64_t n, int64_t v) {
  if (v >= n) return 0;
  int64_t e = v + 1;
  while (e < n && is_value_byte(req[e])) ++e;
  return e - v;
}

// End of the line that starts at v: the first CR, or the request's end.
int64_t line_end(const char* req, int64_t n, int64_t v) {
  while (v < n && req[v] != '\r') ++v;
  return v;
}

// The first protocol offered in the Sec-WebSocket-Protocol headers, in the order of the
// request, that is not a pairing key: its offset, and its length in *len; -1 when there
// is none. Each header's value is a comma-separated list; an element counts when,
// without the blanks around it, it is one run of value bytes.
int64_t offered_protocol(const char* req, int64_t n, int64_t* len) {
  const int64_t prefix_len = (int64_t)sizeof key_protocol_prefix - 1;
  int64_t from = 0;
  for (;;) {
    int64_t v = header_value(req, n, "Sec-WebSocket-Protocol:", from, &from);
    if (v < 0) return -1;
    int64_t e = v;
    while (e < n && req[e] != '\r' && req[e] != '\n') ++e;
    for (int64_t i = v; i < e;) {
      int64_t stop = i;
      while (stop < e && req[stop] != ',') ++stop;
      int64_t a = i, b = stop;
      while (a < b && (req[a] == ' ' || req[a] == '\t')) ++a;
      while (b > a && (req[b - 1] == ' ' || req[b - 1] == '\t')) --b;
      bool token = a < b;
      for (int64_t k = a; k < b && token; ++k) token = is_value_byte(req[k]);
      if (token && !(b - a >= prefix_len && same_nocase(req + a, key_protocol_prefix, prefix_len))) {
        *len = b - a;
        return a;
      }
      i = stop + 1;
    }
  }
}

// Copies the value at v up to its line end into out with a zero byte; false when it
// does not fit in field_capacity bytes.
bool copy_field(const char* req, int64_t n, int64_t v, char* out) {
  int64_t e = line_end(req, n, v);
  if (e - v > field_capacity - 1) return false;
  memcpy(out, req + v, (size_t)(e - v));
  out[e - v] = 0;
  return true;
}

// A draft-76 key: the spaces of its line counted, its digits read as a decimal number
// (saturating at 4294967295) and divided by the space count. False when the line holds
// no space or more than 127 digits.
bool key_number(const char* req, int64_t n, int64_t v, uint32_t* number) {
  int64_t e = line_end(req, n, v);
  uint32_t spaces = 0;
  int64_t digits = 0;
  uint64_t value = 0;
  for (int64_t i = v; i < e; ++i) {
    char c = req[i];
    if (c == ' ') {
      ++spaces;
    } else if (c >= '0' && c <= '9') {
      if (++digits > field_capacity - 1) return false;
      value = value * 10 + (uint64_t)(c - '0');
      if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // stays saturated
    }
  }
  if (spaces == 0) return false;
  if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
  *number = (uint32_t)value / spaces;
  return true;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

}  // namespace

int64_t ws_t::upgrade(const char* req, int64_t n, char* c_header_server) {
  int64_t key = header_value(req, n, "Sec-WebSocket-Key:");
  if (key < 0) return upgrade_76(req, n, c_header_server);
  version = 13;
  int64_t key_len = token_length(req, n, key);

  // Stays empty when the digest cannot be computed; the client then refuses the upgrade.
  char accept[32] = {0};
  if (crypt.init(N_CRYPT_SHA1) == 0 && crypt.ready) {
    if (crypt.hash(0, req + key, (uint64_t)key_len) == 0 && crypt.hash(0, guid, sizeof guid - 1) == 0 &&
        crypt.finish() == 0) {
      base64_encode(crypt.txt_hashes[0], 20, accept);
      crypt.reset();
    }
  }

  int64_t length = out_snprintf(c_header_server, WS_HEADER_CAPACITY, response_fmt, accept);
  // The answer names one protocol the client offered; a pairing key is never echoed.
  int64_t proto_len = 0;
  int64_t proto = offered_protocol(req, n, &proto_len);
  if (proto < 0) return length;
  if (length < 0 || length + 27 + proto_len >= WS_HEADER_CAPACITY) return length;
  char* p = c_header_server + length - 2;  // over the final CR LF
  memcpy(p, protocol_line, sizeof protocol_line - 1);
  p += sizeof protocol_line - 1;
  memcpy(p, req + proto, (size_t)proto_len);
  p += proto_len;
  memcpy(p, "\r\n\r\n", 5);
  return length + 26 + proto_len;
}

int64_t ws_t::upgrade_76(const char* req, int64_t n, char* c_header_server) {
  int64_t key1 = header_value(req, n, "Sec-WebSocket-Key1:");
  int64_t key2 = header_value(req, n, "Sec-WebSocket-Key2:");
  int64_t origin_at = header_value(req, n, "Origin:");
  int64_t host_at = header_value(req, n, "Host:");
  if (key1 < 0 || key2 < 0 || origin_at < 0 || host_at < 0) return 0;

  char origin[field_capacity];
  char host[field_capacity];
  if (!copy_field(req, n, origin_at, origin) || !copy_field(req, n, host_at, host)) return 0;
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  if (!key_number(req, n, key1, &number1) || !key_number(req, n, key2, &number2)) return 0;

  // The two key numbers, then the 8 bytes that end the request (the headers found above
  // are longer than 8 bytes, so they lie inside it).
  uint8_t challenge[16];
  put_be32(challenge, number1);
  put_be32(challenge + 4, number2);
  memcpy(challenge + 8, req + n - 8, 8);

  // Stays zero when the digest cannot be computed; the client then refuses the upgrade.
  uint8_t answer[17] = {0};
  if (crypt.init(N_CRYPT_MD5) == 0 && crypt.ready) {
    if (crypt.hash(0, challenge, sizeof challenge) == 0 && crypt.finish() == 0 && crypt.txt_length == 16) {
      memcpy(answer, crypt.txt_hashes[0], 16);
      answer[16] = 0;
      crypt.reset();
    }
  }

  version = 8;
  int64_t length = out_snprintf(c_header_server, WS_HEADER_CAPACITY, response_76_fmt, origin, host);
  if (length < 0) return 0;
  memcpy(c_header_server + length, answer, 16);
  return length + 16;
}
