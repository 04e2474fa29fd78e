// The event and thread records across real threads.
#include <gtest/gtest.h>
#include <atomic>
#include <string.h>
#include "net/event.h"
#include "net/thread.h"

namespace {

struct waiter_arg {
  event_t* e;
  std::atomic<uint32_t> code{12345};
  std::atomic<bool> valid_after{true};
  std::atomic<bool> done{false};
};

uint32_t wait_forever(void* p) {
  waiter_arg* a = (waiter_arg*)p;
  a->code = a->e->wait();
  a->valid_after = a->e->valid.load();
  a->done = true;
  return 0;
}

struct made_event {
  event_t e;
  made_event(bool manual, bool signalled) {
    memset((void*)&e, 0, sizeof e);
    e.create(manual, signalled);
  }
};

thread_t empty_thread() {
  thread_t t;
  memset(&t, 0, sizeof t);
  return t;
}

}  // namespace

TEST(Event, NeverCreatedFailsAtOnce) {
  event_t e;
  memset((void*)&e, 0, sizeof e);
  EXPECT_NE(e.wait(), 0u);
  e.signal();  // does nothing
  e.close();   // does nothing
  EXPECT_FALSE(e.valid);
}

TEST(Event, WaitCodes) {
  made_event e_m(false, false);
  event_t& e = e_m.e;
  ASSERT_TRUE(e.valid);
  EXPECT_EQ(e.wait(10), (uint32_t)EVENT_WAIT_TIMEOUT);
  e.signal();
  EXPECT_EQ(e.wait(0), 0u);
  EXPECT_EQ(e.wait(10), (uint32_t)EVENT_WAIT_TIMEOUT) << "auto-reset: one signal, one wait";
  e.close();
}

TEST(Event, ManualResetStaysSet) {
  made_event e_m(true, false);
  event_t& e = e_m.e;
  e.signal();
  EXPECT_EQ(e.wait(0), 0u);
  EXPECT_EQ(e.wait(0), 0u);
  e.close();
}

TEST(Event, SignalledLockAdmitsOneHolder) {
  made_event lock_m(false, true);
  event_t& lock = lock_m.e;
  EXPECT_EQ(lock.wait(0), 0u);
  EXPECT_EQ(lock.wait(10), (uint32_t)EVENT_WAIT_TIMEOUT);
  lock.signal();
  EXPECT_EQ(lock.wait(0), 0u);
  lock.close();
}

// Closing an auto-reset event wakes every thread blocked on it without a time limit,
// and each then finds the record no longer valid.
TEST(Event, CloseWakesEveryWaiter) {
  made_event e_m(false, false);
  event_t& e = e_m.e;
  const int n = 4;
  waiter_arg args[n];
  thread_t threads[n];
  for (int i = 0; i < n; i++) {
    threads[i] = empty_thread();
    args[i].e = &e;
    ASSERT_EQ(threads[i].start(wait_forever, &args[i], 64 * 1024), 0u);
  }
  // Give the waiters time to block; the result does not depend on it.
  for (int spin = 0; spin < 50; spin++) {
    made_event pause_m(false, false);
  event_t& pause = pause_m.e;
    pause.wait(2);
    pause.close();
  }
  e.close();
  for (int i = 0; i < n; i++) {
    threads[i].join();
    EXPECT_TRUE(args[i].done);
    EXPECT_FALSE(args[i].valid_after);
    threads[i].release();
  }
  e.close();  // second close does nothing
  EXPECT_FALSE(e.valid);
}

TEST(Thread, StartJoinRelease) {
  made_event e_m(false, false);
  event_t& e = e_m.e;
  waiter_arg a;
  a.e = &e;
  thread_t t = empty_thread();
  ASSERT_EQ(t.start(wait_forever, &a, 128 * 1024), 0u);
  EXPECT_TRUE(t.started);
  EXPECT_NE(t.creation_flags & OS_STACK_SIZE_PARAM_IS_A_RESERVATION, 0u);
  EXPECT_EQ(t.stack_size, 128u * 1024);
  e.signal();
  t.join();
  EXPECT_TRUE(a.done);
  EXPECT_EQ(a.code, 0u);
  t.release();
  EXPECT_FALSE(t.started);
  EXPECT_EQ(t.handle, nullptr);
  t.release();  // releasing an empty record does nothing
  e.close();
}

// A terminated thread stops at its wait: the wait fails and the thread ends.
TEST(Thread, DestroyTerminatesABlockedThread) {
  made_event e_m(false, false);
  event_t& e = e_m.e;
  waiter_arg a;
  a.e = &e;
  thread_t t = empty_thread();
  ASSERT_EQ(t.start(wait_forever, &a, 128 * 1024), 0u);
  os_thread h = t.handle;
  t.destroy();
  EXPECT_FALSE(t.started);
  EXPECT_EQ(os_thread_wait(h, OS_INFINITE), OS_WAIT_OBJECT_0) << "the terminated thread ends";
  EXPECT_TRUE(a.done);
  EXPECT_NE(a.code.load(), 0u) << "its wait failed rather than being signalled";
  EXPECT_TRUE(a.valid_after) << "the event itself was never closed";
  e.close();
}
