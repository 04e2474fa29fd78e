// Threads on pthreads. A thread runs detached; joining waits for its end through the
// thread object, so a join may safely race with the thread giving back its own record.
// Thread objects live until the process ends, like event objects.
//
// POSIX has no safe way to end another thread where it stands (cancellation unwinds
// C++ frames from inside a wait). Terminating a thread therefore stops it at its waits:
// the wait it is blocked in and every later one fail at once, and the engine's threads
// end on a failed wait.
#include "platform/thread.h"
#include "platform/posix/cond_wait.h"
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <atomic>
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
  std::atomic<bool> terminated;
  std::atomic<pthread_mutex_t*> wait_m;  // where the thread waits now, if it does
  std::atomic<pthread_cond_t*> wait_c;
  os_thread_routine routine;
  void* arg;
  os_thread_object* next;
};

namespace {
pthread_mutex_t list_mutex = PTHREAD_MUTEX_INITIALIZER;
os_thread_object* all_threads = nullptr;
thread_local os_thread_object* self = nullptr;

void mark_finished(void* p) {
  os_thread_object* t = (os_thread_object*)p;
  pthread_mutex_lock(&t->m);
  t->finished = true;
  pthread_cond_broadcast(&t->c);
  pthread_mutex_unlock(&t->m);
}

void* trampoline(void* p) {
  os_thread_object* t = (os_thread_object*)p;
  self = t;
  t->routine(t->arg);
  mark_finished(t);
  return nullptr;
}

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
  pthread_mutex_lock(&t->m);
  uint32_t result = cond_wait_for(&t->c, &t->m, finished, t, timeout_ms);
  pthread_mutex_unlock(&t->m);
  return result;
}

int os_thread_close(os_thread t) { return t ? 0 : (errno = EINVAL); }

int os_thread_terminate(os_thread t, uint32_t) {
  if (!t) return errno = EINVAL;
  t->terminated = true;
  pthread_mutex_t* m = t->wait_m.load();
  pthread_cond_t* c = t->wait_c.load();
  if (m && c) {  // wake it where it waits; the objects are never freed
    pthread_mutex_lock(m);
    pthread_cond_broadcast(c);
    pthread_mutex_unlock(m);
  }
  return 0;
}

bool posix_thread_terminated() { return self && self->terminated.load(); }

void posix_thread_waits_on(pthread_mutex_t* m, pthread_cond_t* c) {
  if (!self) return;
  self->wait_m = m;
  self->wait_c = c;
}

void os_thread_yield() { sched_yield(); }

uint64_t os_monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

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

// The usual soft limit of 1024 open files is below what 1024 connections need next to
// the program's own descriptors.
void os_raise_open_file_limit() {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &r);
}

void os_exit_now(uint32_t code) {
  if (os_console_restore_terminal) os_console_restore_terminal();
  _exit((int)code);
}
