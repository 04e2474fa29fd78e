// Kernel-style events: auto- or manual-reset, signalled or not.
// Closing an event wakes every thread that waits on it; the handle's memory is
// kept until the process ends, so a wait that races with the close never
// touches freed memory.
#pragma once
#include "platform/types.h"

typedef struct os_event_object* os_event;

os_event os_event_create(bool manual_reset, bool initially_signalled);  // null on failure
int os_event_set(os_event e);                                           // 0, or the error code
uint32_t os_event_wait(os_event e, uint32_t timeout_ms);                // OS_WAIT_* result
int os_event_close(os_event e);                                         // 0, or the error code
