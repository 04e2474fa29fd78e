// At start: the touchpad page's address on the desktop's .local name when the system
// resolves it to this machine, then for every network address, and a QR code of the
// first for the phone's camera.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/config.h"

enum : uint32_t { ANNOUNCE_ADDRESSES_MAX = 32 };

void announce_page(const config_t* c, bool tls);

// The page's address on one IPv4 address (network byte order), with the pairing token
// as the fragment when there is one: its length, or -1 when it does not fit.
int page_url(char* out, size_t cap, bool tls, uint32_t addr_be, uint16_t port, const char* token);
// The same on a host name.
int page_url_host(char* out, size_t cap, bool tls, const char* host, uint16_t port, const char* token);
// The mDNS name for a host name ("desk" or "desk.example.org" -> "desk.local"): its
// length, or -1 when the first label is empty, longer than 63 or not letters, digits
// and '-'.
int mdns_name(const char* host_name, char* out, size_t cap);

// Light modules as the terminal's foreground, two module rows per text line, with a
// quiet zone of four modules; lines of (width + 8) characters, each ended by "\n".
// Returns the characters written (without the terminating zero), or 0 when out is too small.
size_t qr_text(const uint8_t* modules, int32_t width, wchar_t* out, size_t cap);
