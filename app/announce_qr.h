// QR codes for the page address (libqrencode where it was found at build time).
#pragma once
#include <stddef.h>
#include <stdint.h>

enum : uint32_t { QR_WIDTH_MAX = 177 };

// Encodes text (error correction level M, 8-bit mode) into modules: width * width bytes
// in rows, 1 for a dark module. Returns the width, or 0 when no code can be made here.
int32_t qr_encode(const char* text, uint8_t* modules, size_t cap);
