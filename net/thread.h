// A thread with its creation parameters and a flag that says the handle is held.
#pragma once
#include "platform/thread.h"

struct thread_t {
  uint64_t stack_size;
  uint32_t creation_flags;
  void* security_attributes;
  os_thread handle;
  uint32_t id;
  bool started;

  // 0, or the last error code.
  uint32_t start(os_thread_routine routine, void* arg, uint64_t stack_size);
  void join();
  void release();
  // Terminates a started thread with exit code 1, then releases the record.
  void destroy();
};
