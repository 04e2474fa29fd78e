// Process locale and locale-aware wide lower-casing.
#pragma once
#include <wchar.h>

// Sets the locale of all categories to the engine's language ("bg-BG"),
// falling back to a UTF-8 locale where that one is not installed.
void os_set_engine_locale();
// Lower-cases n wide characters in place.
void os_wcs_lower(wchar_t* s, size_t n);
