#include "platform/version.h"

// Not Windows: no version of it is reached.
bool os_at_least_windows(uint16_t, uint16_t) { return false; }
