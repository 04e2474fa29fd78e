// Condition-variable waits shared by events and threads: monotonic-clock condition
// variables, and a wait for a predicate with an optional time limit.
#pragma once
#include <pthread.h>
#include "platform/types.h"

void cond_init_monotonic(pthread_cond_t* c);
// With m held: waits until ready(arg) is true (OS_WAIT_OBJECT_0) or timeout_ms passes
// (OS_WAIT_TIMEOUT; OS_INFINITE waits without a limit). A thread that is terminated
// gets OS_WAIT_FAILED (ECANCELED) at once, now and in every later wait. m is held again
// on return.
uint32_t cond_wait_for(pthread_cond_t* c, pthread_mutex_t* m, bool (*ready)(void*), void* arg, uint32_t timeout_ms);

// Kept by the thread layer for the calling thread: whether it was terminated, and
// where it waits (so that terminating it can wake it there).
bool posix_thread_terminated();
void posix_thread_waits_on(pthread_mutex_t* m, pthread_cond_t* c);
