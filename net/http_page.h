// Plain HTTP on the WebSocket port: a GET that is not a WebSocket upgrade gets the
// touchpad page ("/"), one of its files (net/web_assets.h), the pairing state
// ("/pairing") or a 404. Upgrades keep their own path; one that pairing refuses is
// answered with a 403 before the close.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/config.h"
#include "net/http_headers.h"
#include "net/pairing.h"

struct n_tls_t;

enum http_kind_t {
  HTTP_UPGRADE,    // carries a WebSocket key or asks for the websocket upgrade
  HTTP_OTHER,      // not a GET at all: refused the way a bad upgrade is
  HTTP_PAGE,       // GET of "/" or of another file the page needs
  HTTP_PAIRING,    // GET of "/pairing"
  HTTP_NOT_FOUND,  // any other GET
};

// Which answer a parsed request gets.
http_kind_t http_request_kind(const http_request_t* head);

// The status line and headers for the answer to the parsed GET request of kind
// (HTTP_PAGE, HTTP_PAIRING or HTTP_NOT_FOUND) that arrived over TLS or not, written
// into answer (cap bytes); *body and *body_size name the body to send after them.
// Returns the length written (a small body may be part of it, *body_size is 0 then),
// or -1 when it does not fit or kind has no answer.
//
// "/pairing" tells the page why its upgrade may have been refused, as one line of JSON:
// {"key":K,"origin":O}, K true when a key is asked for, O true when a page of the
// origin the request names (its scheme and Host) may connect. Browsers do not show a
// page why a WebSocket upgrade failed; this lets it tell a refusal from an absent
// program without guessing keys.
int64_t http_answer(const http_request_t* head, http_kind_t kind, bool tls, char* answer, size_t cap,
                    const unsigned char** body, size_t* body_size);

// Answers a whole request head of kind HTTP_PAGE, HTTP_PAIRING or HTTP_NOT_FOUND on the
// connection: the status sent (200 or 404), or -1 when nothing was sent.
int32_t http_serve(n_tls_t* tls, const http_request_t* head);

// Answers an upgrade that pairing refused with "403 Forbidden" and the reason in a
// line of text, so that a client can tell the refusal from a broken connection.
// Returns 403, or -1 when it could not be sent.
int32_t http_refuse_upgrade(n_tls_t* tls, pairing_verdict_t why);

// Called once the listening socket is ready, with the settings and whether TLS is
// ready, so that the page's addresses can be shown; null when nobody wants them.
typedef void (*page_announce_fn)(const config_t* c, bool tls);
extern page_announce_fn page_announce_hook;
