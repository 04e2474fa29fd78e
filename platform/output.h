// All console output goes through here: wide and narrow formatted text reach the
// standard streams in the order of the calls, unbuffered, each call's text whole.
#pragma once
#include <stdarg.h>
#include <wchar.h>
#include "platform/types.h"
#include "platform_fmt.h"

enum { OUT_STDOUT = 1, OUT_STDERR = 2 };

void out_wprintf(const wchar_t* fmt, ...);              // wide text, standard output
void out_fwprintf(int stream, const wchar_t* fmt, ...); // wide text, given stream
void out_printf(const char* fmt, ...);                  // narrow text, standard output
void out_vfwprintf(int stream, const wchar_t* fmt, va_list ap);
void out_write(int stream, const char* bytes, size_t n); // bytes as they are

// Tests capture output by installing a sink; null restores the streams.
typedef void (*out_sink_fn)(int stream, const char* bytes, size_t n);
void out_set_sink(out_sink_fn sink);

// For the platform implementations: wide text to the current locale's encoding into out
// (room for wn * MB_LEN_MAX bytes); characters the locale cannot show become '?'.
size_t out_narrow(const wchar_t* w, size_t wn, char* out);

// Bounded narrow formatting into a buffer: characters written, or -1 when
// the result does not fit or formatting fails.
int out_snprintf(char* dst, size_t cap, const char* fmt, ...);
