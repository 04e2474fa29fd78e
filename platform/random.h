// Bytes from the operating system's random source.
#pragma once
#include <stddef.h>
#include "platform/types.h"

// Fills n bytes: 0, or the platform's error code.
int32_t os_random(void* p, size_t n);
