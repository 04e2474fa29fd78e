// Threads on pthreads. A thread runs detached; joining waits for its end through the
// thread object, so a join may safely race with the thread giving back its own record.
// Thread objects live until the process ends, like event objects.
#include "platform/thread.h"
#include "platform/posix/cond_wait.h"
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

// The console restores the terminal before the process ends without exit handlers.
void os_console_restore_terminal() __attribute__((weak));

struct os_thread_object {
  pthread_t tid;
  pthread_mutex_t m;
  pthread_cond_t c;
  bool finished;
  os_thread_routine routine;
  void* arg;
  os_thread_object* next;
};

namespace {
pthread_mutex_t list_mutex = PTHREAD_MUTEX_INITIALIZER;
os_thread_object* all_threads = nullptr;

void mark_finished(void* p) {
  os_thread_object* t = (os_thread_object*)p;
  pthread_mutex_lock(&t->m);
  t->finished = true;
  pthread_cond_broadcast(&t->c);
  pthread_mutex_unlock(&t->m);
}

void* trampoline(void* p) {
  os_thread_object* t = (os_thread_object*)p;
  pthread_cleanup_push(mark_finished, t);  // also when the thread is terminated
  t->routine(t->arg);
  pthread_cleanup_pop(1);
  return nullptr;
}

void unlock_mutex(void* m) { pthread_mutex_unlock((pthread_mutex_t*)m); }

bool finished(void* p) { return ((os_thread_object*)p)->finished; }
}  // namespace

os_thread os_thread_create(uint64_t stack_size, uint32_t creation_flags, os_thread_routine routine,
                           void* arg, uint32_t* id) {
  os_thread_object* t = (os_thread_object*)calloc(1, sizeof(os_thread_object));
  if (!t) {
    errno = ENOMEM;
    return nullptr;
  }
  pthread_mutex_init(&t->m, nullptr);
  cond_init_monotonic(&t->c);
  t->routine = routine;
  t->arg = arg;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  long page = sysconf(_SC_PAGESIZE);
  uint64_t size = stack_size < (uint64_t)PTHREAD_STACK_MIN ? (uint64_t)PTHREAD_STACK_MIN : stack_size;
  size = (size + (uint64_t)page - 1) / (uint64_t)page * (uint64_t)page;
  if (stack_size) pthread_attr_setstacksize(&attr, (size_t)size);
  (void)creation_flags;  // the size is always a reservation here: pages are committed on use

  pthread_mutex_lock(&list_mutex);
  t->next = all_threads;
  all_threads = t;
  pthread_mutex_unlock(&list_mutex);

  int rc = pthread_create(&t->tid, &attr, trampoline, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    t->finished = true;
    errno = rc;
    return nullptr;
  }
  static uint32_t next_id = 1;
  if (id) *id = __atomic_fetch_add(&next_id, 1, __ATOMIC_RELAXED);
  return t;
}

uint32_t os_thread_wait(os_thread t, uint32_t timeout_ms) {
  if (!t) {
    errno = EINVAL;
    return OS_WAIT_FAILED;
  }
  uint32_t result;
  pthread_mutex_lock(&t->m);
  pthread_cleanup_push(unlock_mutex, &t->m);
  result = cond_wait_for(&t->c, &t->m, finished, t, timeout_ms);
  pthread_cleanup_pop(1);
  return result;
}

int os_thread_close(os_thread t) { return t ? 0 : (errno = EINVAL); }

// The closest safe equivalent of terminating a thread: a deferred cancellation, which
// takes effect at the thread's next blocking call (waits, accept, recv).
int os_thread_terminate(os_thread t, uint32_t) {
  if (!t) return errno = EINVAL;
  pthread_mutex_lock(&t->m);
  int rc = t->finished ? 0 : pthread_cancel(t->tid);
  pthread_mutex_unlock(&t->m);
  return rc ? (errno = rc) : 0;
}

void os_thread_yield() { sched_yield(); }

void os_sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = (long)(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void os_system_info(uint64_t* page_size, uint64_t* allocation_granularity) {
  long page = sysconf(_SC_PAGESIZE);
  if (page_size) *page_size = (uint64_t)page;
  if (allocation_granularity) *allocation_granularity = (uint64_t)page;
}

// The allocation granularity (one 4 KiB page) is far below what an engine thread needs:
// a TLS handshake inside the library, formatted wide output and the X11 client each take
// tens of KiB. Each engine thread reserves 256 KiB; only the pages it touches are resident.
uint64_t os_engine_thread_stack(uint64_t) { return 256 * 1024; }

void os_raise_priority() { (void)setpriority(PRIO_PROCESS, 0, -10); }

void os_exit_now(uint32_t code) {
  if (os_console_restore_terminal) os_console_restore_terminal();
  _exit((int)code);
}
