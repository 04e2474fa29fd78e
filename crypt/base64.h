// Base64 (RFC 4648): the standard alphabet with padding, as the handshake's accept
// value needs, and the URL-safe alphabet without padding, for tokens in addresses.
#pragma once
#include <stdint.h>

// n bytes to 4 * ceil(n / 3) characters and a terminating zero; 0 for n <= 0.
int64_t base64_encode(const uint8_t* in, int64_t n, char* out);
// n bytes to ceil(4 * n / 3) URL-safe characters ("-" and "_") and a terminating zero.
int64_t base64url_encode(const uint8_t* in, int64_t n, char* out);
