// Bounded waiting for tests: wait_until(predicate, limit) calls the predicate until it
// holds or the limit (times the run's timeout scale) has passed, and says which. The
// pause between calls grows from a yield to 1 ms, so a long wait does not take the
// processor from the threads it waits for.
#pragma once
#include <stdlib.h>
#include <chrono>
#include <thread>

// How much longer than usual this run may take: SWIPEHOST_TIMEOUT_SCALE (at least 1),
// which the sanitizer runs raise.
inline double test_timeout_scale() {
  const char* v = getenv("SWIPEHOST_TIMEOUT_SCALE");
  double s = v ? atof(v) : 1.0;
  return s >= 1.0 ? s : 1.0;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds((long long)((double)limit.count() * test_timeout_scale()));
}

template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + scaled(limit);
  for (int round = 0;; round++) {
    if (predicate()) return true;
    if (clock::now() >= deadline) return predicate();
    if (round < 50)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(round < 200 ? 50 : 1000));
  }
}
