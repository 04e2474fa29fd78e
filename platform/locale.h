// Process locale and locale-aware wide lower-casing.
#pragma once
#include <wchar.h>

// Sets the locale of all categories to the engine's language ("bg-BG"),
// falling back to a UTF-8 locale where that one is not installed.
void os_set_engine_locale();
// Lower-cases n wide characters in place.
void os_wcs_lower(wchar_t* s, size_t n);
// A command-line argument as wide text, whatever the runtime's locale: the argument
// is UTF-8 on POSIX and in the ANSI code page on Windows. 0, or -1 when the text is
// not valid in that encoding or does not fit cap characters with the terminator.
int os_arg_to_wide(const char* text, wchar_t* out, size_t cap);
