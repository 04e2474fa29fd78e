// The thread record: start, join, release, destroy.
#include "net/thread.h"
#include <string.h>

// Keeps an OS thread's handle in a record that release clears; join must come before release,
// which wipes the handle it waits on.
uint32_t thread_t::start(os_thread_routine routine, void* arg, uint64_t size) {
  creation_flags |= OS_STACK_SIZE_PARAM_IS_A_RESERVATION;
  stack_size = size;
  handle = os_thread_create(stack_size, creation_flags, routine, arg, &id);
  started = handle != nullptr;
  return started ? 0 : os_last_error();
}

void thread_t::join() {
  if (!handle) return;
  uint32_t r = os_thread_wait(handle, OS_INFINITE);
  if (r != OS_WAIT_OBJECT_0 && r != OS_WAIT_ABANDONED && r != OS_WAIT_TIMEOUT) (void)os_last_error();
}

void thread_t::release() {
  if (!started) return;
  if (os_thread_close(handle) != 0) (void)os_last_error();
  // This clears creation_flags as well, so a caller's own flags must be set again before another
  // start.
  memset(this, 0, sizeof(*this));
}

void thread_t::destroy() {
  if (!started) return;
  if (os_thread_terminate(handle, 1) != 0) (void)os_last_error();
  release();
}
