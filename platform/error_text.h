// The system's message text for an error code, ending with a line break.
#pragma once
#include "platform/types.h"

// Returns a wide string owned by the caller's buffer, or null when the system
// has no text for the code.
const wchar_t* os_error_text(uint32_t code, wchar_t* buf, size_t cap);
