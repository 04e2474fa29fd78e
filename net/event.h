// An event handle with a validity flag. Closing is how one thread tells another,
// blocked on the event, to stop: close marks it invalid, signals it, then closes it.
#pragma once
#include <atomic>
#include "platform/event.h"

// Wait codes as the engine reads them.
enum : uint32_t { EVENT_WAIT_OK = 0, EVENT_WAIT_TIMEOUT = 138 };

// Other threads read the fields while one thread closes the event, so both are atomic.
struct event_t {
  std::atomic<os_event> handle;
  std::atomic<bool> valid;

  void create(bool manual_reset, bool initially_signalled);
  void signal();
  // 0 when signalled or abandoned, 138 on time-out, else the last error code.
  // A record that is not valid gives a failed wait at once.
  uint32_t wait(uint32_t timeout_ms = OS_INFINITE);
  void close();
};
