// Condition-variable waits shared by events and threads: monotonic-clock condition
// variables, and a wait for a predicate with an optional time limit.
#pragma once
#include <pthread.h>
#include "platform/types.h"

void cond_init_monotonic(pthread_cond_t* c);
// With m held: waits until ready(arg) is true (OS_WAIT_OBJECT_0) or timeout_ms passes
// (OS_WAIT_TIMEOUT; OS_INFINITE waits without a limit). m is held again on return, also
// when the waiting thread is terminated meanwhile (the mutex is then given back).
uint32_t cond_wait_for(pthread_cond_t* c, pthread_mutex_t* m, bool (*ready)(void*), void* arg, uint32_t timeout_ms);
