// The argument of "text": UTF-8, percent-encoded the way encodeURIComponent writes it.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Turns every "%XY" (two hex digits, either case) into its byte, in place; other bytes
// stay. A '%' that does not start such an escape is dropped together with the one hex
// digit that may follow it. Returns the decoded length.
size_t percent_decode(char* s, size_t n);

enum : uint32_t { NOT_A_CODE_POINT = 0xFFFFFFFFu };

// Decodes the UTF-8 character at p (n > 0 bytes left) into *cp and returns its length.
// Overlong forms, surrogates, values past U+10FFFF, stray continuation bytes and cut
// sequences give NOT_A_CODE_POINT and length 1, so the caller skips to the next byte.
size_t utf8_next(const uint8_t* p, size_t n, uint32_t* cp);
