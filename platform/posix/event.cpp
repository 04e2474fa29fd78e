// Events on pthreads. An event object is never freed: a thread may read the handle from
// its record just before another thread closes it, and must then still find a live
// object that tells it the event is closed. Objects stay on one list for the life of the
// process (so leak checkers see them as reachable); the program creates a bounded number.
#include "platform/event.h"
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct os_event_object {
  pthread_mutex_t m;
  pthread_cond_t c;
  bool manual;
  bool signalled;
  bool closed;
  os_event_object* next;
};

namespace {
pthread_mutex_t list_mutex = PTHREAD_MUTEX_INITIALIZER;
os_event_object* all_events = nullptr;

void unlock_mutex(void* m) { pthread_mutex_unlock((pthread_mutex_t*)m); }
}  // namespace

os_event os_event_create(bool manual_reset, bool initially_signalled) {
  os_event_object* e = (os_event_object*)calloc(1, sizeof(os_event_object));
  if (!e) {
    errno = ENOMEM;
    return nullptr;
  }
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_mutex_init(&e->m, nullptr);
  pthread_cond_init(&e->c, &ca);
  pthread_condattr_destroy(&ca);
  e->manual = manual_reset;
  e->signalled = initially_signalled;
  pthread_mutex_lock(&list_mutex);
  e->next = all_events;
  all_events = e;
  pthread_mutex_unlock(&list_mutex);
  return e;
}

int os_event_set(os_event e) {
  if (!e) return errno = EINVAL;
  pthread_mutex_lock(&e->m);
  e->signalled = true;
  if (e->manual || e->closed)
    pthread_cond_broadcast(&e->c);
  else
    pthread_cond_signal(&e->c);
  pthread_mutex_unlock(&e->m);
  return 0;
}

uint32_t os_event_wait(os_event e, uint32_t timeout_ms) {
  if (!e) {
    errno = EINVAL;
    return OS_WAIT_FAILED;
  }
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
  uint32_t result = OS_WAIT_OBJECT_0;
  pthread_mutex_lock(&e->m);
  pthread_cleanup_push(unlock_mutex, &e->m);  // a terminated waiter gives the mutex back
  while (!e->signalled && !e->closed) {
    if (timeout_ms == OS_INFINITE) {
      pthread_cond_wait(&e->c, &e->m);
    } else if (pthread_cond_timedwait(&e->c, &e->m, &until) == ETIMEDOUT) {
      if (!e->signalled && !e->closed) result = OS_WAIT_TIMEOUT;
      break;
    }
  }
  // A closed event releases every waiter and is not consumed; the caller's record
  // tells it the event is gone.
  if (result == OS_WAIT_OBJECT_0 && !e->manual && !e->closed) e->signalled = false;
  pthread_cleanup_pop(1);
  return result;
}

int os_event_close(os_event e) {
  if (!e) return errno = EINVAL;
  pthread_mutex_lock(&e->m);
  if (e->closed) {
    pthread_mutex_unlock(&e->m);
    return errno = EBADF;
  }
  e->closed = true;
  pthread_cond_broadcast(&e->c);
  pthread_mutex_unlock(&e->m);
  return 0;
}
