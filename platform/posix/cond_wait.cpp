#include "platform/posix/cond_wait.h"
#include <errno.h>
#include <time.h>

void cond_init_monotonic(pthread_cond_t* c) {
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(c, &ca);
  pthread_condattr_destroy(&ca);
}

uint32_t cond_wait_for(pthread_cond_t* c, pthread_mutex_t* m, bool (*ready)(void*), void* arg,
                       uint32_t timeout_ms) {
  struct timespec until;
  if (timeout_ms != OS_INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec++;
      until.tv_nsec -= 1000000000L;
    }
  }
  posix_thread_waits_on(m, c);
  uint32_t result = OS_WAIT_OBJECT_0;
  while (!ready(arg)) {
    if (posix_thread_terminated()) {
      result = OS_WAIT_FAILED;
      errno = ECANCELED;
      break;
    }
    if (timeout_ms == OS_INFINITE) {
      pthread_cond_wait(c, m);
    } else if (pthread_cond_timedwait(c, m, &until) == ETIMEDOUT) {
      if (!ready(arg)) result = OS_WAIT_TIMEOUT;
      break;
    }
  }
  posix_thread_waits_on(nullptr, nullptr);
  return result;
}
