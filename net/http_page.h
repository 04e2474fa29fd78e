// Plain HTTP on the WebSocket port: a GET that is not a WebSocket upgrade gets the
// touchpad page ("/"), one of its files (net/web_assets.h), the pairing state
// ("/pairing") or a 404. Upgrades keep their own path; one that pairing refuses is
// answered with a 403 before the close.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/config.h"
#include "net/pairing.h"

struct n_tls_t;

enum http_kind_t {
  HTTP_UPGRADE,    // carries a WebSocket key or asks for the websocket upgrade
  HTTP_OTHER,      // not a GET at all: refused the way a bad upgrade is
  HTTP_PAGE,       // GET of "/" or of another file the page needs
  HTTP_PAIRING,    // GET of "/pairing"
  HTTP_NOT_FOUND,  // any other GET
};

// Which answer a request gets. req holds n bytes followed by a zero byte.
http_kind_t http_request_kind(const char* req, int64_t n);

// Offset just past the blank line that ends the request head, or 0 while it is missing.
int64_t http_head_end(const char* req, int64_t n);

// The status line and headers for the answer to the GET request req (n bytes, of the
// kind http_request_kind gave) that arrived over TLS or not, written into head (cap
// bytes); *body and *body_size name the body to send after them. Returns the head's
// length (a small body may be part of it, *body_size is 0 then), or -1 when it does
// not fit or kind has no answer.
//
// "/pairing" tells the page why its upgrade may have been refused, as one line of JSON:
// {"key":K,"origin":O}, K true when a key is asked for, O true when a page of the
// origin the request names (its scheme and Host) may connect. Browsers do not show a
// page why a WebSocket upgrade failed; this lets it tell a refusal from an absent
// program without guessing keys.
int64_t http_answer(const char* req, int64_t n, http_kind_t kind, bool tls, char* head, size_t cap,
                    const unsigned char** body, size_t* body_size);

// Answers an upgrade that pairing refused with "403 Forbidden" and the reason in a
// line of text, so that a client can tell the refusal from a broken connection.
// Returns 403, or -1 when it could not be sent.
int32_t http_refuse_upgrade(n_tls_t* tls, pairing_verdict_t why);

// Answers a non-upgrade GET on the connection. buf holds the n bytes received so far
// (cap bytes of room, zero after them); the rest of the request head is received
// first, so that no unread request bytes turn the close into a reset. A head that,
// once complete, turns out to be an upgrade is refused, because upgrades must arrive
// in one receive. The request is shown with print. Returns the status sent (200 or
// 404), or -1 when nothing was sent.
typedef void (*http_print_fn)(const char* bytes, uint64_t n);
int32_t http_serve(n_tls_t* tls, char* buf, int64_t n, uint64_t cap, http_print_fn print);

// Called once the listening socket is ready, with the settings and whether TLS is
// ready, so that the page's addresses can be shown; null when nobody wants them.
typedef void (*page_announce_fn)(const config_t* c, bool tls);
extern page_announce_fn page_announce_hook;
