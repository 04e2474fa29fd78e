// Events on pthreads. An event object is never freed: a thread may read the handle from
// its record just before another thread closes it, and must then still find a live
// object that tells it the event is closed. Objects stay on one list for the life of the
// process (so leak checkers see them as reachable); the program creates a bounded number.
#include "platform/event.h"
#include "platform/posix/cond_wait.h"
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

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

bool released(void* p) {
  os_event_object* e = (os_event_object*)p;
  return e->signalled || e->closed;
}
}  // namespace

os_event os_event_create(bool manual_reset, bool initially_signalled) {
  os_event_object* e = (os_event_object*)calloc(1, sizeof(os_event_object));
  if (!e) {
    errno = ENOMEM;
    return nullptr;
  }
  pthread_mutex_init(&e->m, nullptr);
  cond_init_monotonic(&e->c);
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
  bool all = e->manual || e->closed;
  pthread_mutex_unlock(&e->m);
  // Waking after the mutex is given back: a woken waiter does not block at once on the
  // mutex the signalling thread still holds (two more system calls on every hand-off).
  if (all)
    pthread_cond_broadcast(&e->c);
  else
    pthread_cond_signal(&e->c);
  return 0;
}

uint32_t os_event_wait(os_event e, uint32_t timeout_ms) {
  if (!e) {
    errno = EINVAL;
    return OS_WAIT_FAILED;
  }
  pthread_mutex_lock(&e->m);
  uint32_t result = cond_wait_for(&e->c, &e->m, released, e, timeout_ms);
  // A closed event releases every waiter and is not consumed; the caller's record
  // tells it the event is gone.
  if (result == OS_WAIT_OBJECT_0 && !e->manual && !e->closed) e->signalled = false;
  pthread_mutex_unlock(&e->m);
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
