// Pairing: which WebSocket upgrades may drive the desktop.
//
// With a token set, an upgrade must offer the WebSocket subprotocol
// "swipehost.key.<token>" (the page offers "swipehost" first, which is the one the
// handshake answers with, and the key second). With origins set, its Origin header must
// be one of them. Both are off by default, so clients that know neither keep working.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/http_headers.h"

#define PAIRING_PROTOCOL_PREFIX "swipehost.key."

enum : uint32_t {
  PAIRING_TOKEN_MAX = 128,
  PAIRING_ORIGINS_MAX = 16,
  PAIRING_ORIGIN_MAX = 256,
  PAIRING_AUTO_BYTES = 16,  // random bytes of a token made by "auto"
};

struct pairing_t {
  char token[PAIRING_TOKEN_MAX + 1];
  uint32_t token_len;  // 0: no token asked for
  uint32_t origin_count;  // 0: any origin
  char origins[PAIRING_ORIGINS_MAX][PAIRING_ORIGIN_MAX];

  // secret: null for none, "auto" for a random token, else the token itself; origins as
  // given on the command line (a trailing "/" is dropped). 0, -1 for a value that
  // pairing_token_valid or pairing_origin_valid refuses or too many origins, else the
  // random source's error code.
  int32_t setup(const char* secret, const char* const* origin_list, uint32_t count);
  // Whether the parsed upgrade request carries the token and a listed origin.
  bool admits(const http_request_t* head) const;
};

// Masks, in place, every key offered in the head's Sec-WebSocket-Protocol headers, so
// that the request can be printed without the token; req is the head's own bytes.
void pairing_mask(char* req, const http_request_t* head);

// A token is 1 to PAIRING_TOKEN_MAX characters of A-Z a-z 0-9 - _ . ~ (safe in a URL
// fragment and in a subprotocol name).
bool pairing_token_valid(const char* s);
// An origin is http:// or https:// followed by a host and an optional port, with at
// most one trailing "/".
bool pairing_origin_valid(const char* s);

// Equal lengths and bytes, in time that does not depend on where they differ.
bool pairing_equal(const char* a, size_t an, const char* b, size_t bn);

// The pairing of the running program, set up from the command line before the engine starts.
extern pairing_t page_pairing;
