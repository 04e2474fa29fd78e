// Version verification of the running system.
#pragma once
#include <stdint.h>

// True when the system is Windows major.minor or later (any service pack).
bool os_at_least_windows(uint16_t major, uint16_t minor);
