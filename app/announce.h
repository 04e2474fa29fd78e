// At start: the touchpad page's address for every network address of the desktop, and
// a QR code of the first for the phone's camera.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "net/config.h"

enum : uint32_t { ANNOUNCE_ADDRESSES_MAX = 32 };

void announce_page(const config_t* c, bool tls);

// The page's address on one IPv4 address (network byte order), with the pairing token
// as the fragment when there is one: its length, or -1 when it does not fit.
int page_url(char* out, size_t cap, bool tls, uint32_t addr_be, uint16_t port, const char* token);

// Light modules as the terminal's foreground, two module rows per text line, with a
// quiet zone of four modules; lines of (width + 8) characters, each ended by "\n".
// Returns the characters written (without the terminating zero), or 0 when out is too small.
size_t qr_text(const uint8_t* modules, int32_t width, wchar_t* out, size_t cap);
