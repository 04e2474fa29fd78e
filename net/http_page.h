// Plain HTTP on the WebSocket port: a GET of "/" that is not a WebSocket upgrade gets
// the touchpad page, any other such GET a 404. Upgrades keep their own path.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/config.h"
#include "net/http_headers.h"

struct n_tls_t;

// The touchpad page, embedded at build time.
extern const unsigned char touchpad_html[];
extern const size_t touchpad_html_size;

enum http_kind_t {
  HTTP_UPGRADE,    // carries a WebSocket key or asks for the websocket upgrade
  HTTP_OTHER,      // not a GET at all: refused the way a bad upgrade is
  HTTP_PAGE,       // GET of "/"
  HTTP_NOT_FOUND,  // any other GET
};

// Which answer a parsed request gets.
http_kind_t http_request_kind(const http_request_t* head);

// The status line and headers for the answer of kind (HTTP_PAGE or HTTP_NOT_FOUND),
// written into head (cap bytes); *body and *body_size name the body to send after them.
// Returns the head's length, or -1 when it does not fit or kind has no answer.
int64_t http_answer(http_kind_t kind, char* head, size_t cap, const unsigned char** body, size_t* body_size);

// Answers a whole request head of kind HTTP_PAGE or HTTP_NOT_FOUND on the connection:
// the status sent (200 or 404), or -1 when nothing was sent.
int32_t http_serve(n_tls_t* tls, const http_request_t* head);

// Called once the listening socket is ready, with the settings and whether TLS is
// ready, so that the page's addresses can be shown; null when nobody wants them.
typedef void (*page_announce_fn)(const config_t* c, bool tls);
extern page_announce_fn page_announce_hook;
