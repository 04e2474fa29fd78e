// Kernel events behind the platform's event interface.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include "platform/event.h"
#include "win_api.h"

namespace {

// Closing an auto-reset event lets every waiter go, however many; a wait that starts
// after the close returns at once; neither consumes anything the next one needs.
TEST(WinEvent, CloseReleasesEveryWaiterAndEveryLaterWait) {
  os_event e = os_event_create(false, false);
  ASSERT_NE(e, nullptr);
  const int n = 8;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < n; i++)
    waiters.emplace_back([&] {
      if (os_event_wait(e, 20000) == OS_WAIT_OBJECT_0) woken++;
    });
  Sleep(50);  // most waiters block first; the outcome does not depend on it
  EXPECT_EQ(os_event_set(e), 0);
  ASSERT_EQ(os_event_close(e), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), n);
  EXPECT_EQ(os_event_wait(e, 20000), OS_WAIT_OBJECT_0);
  EXPECT_EQ(os_event_wait(e, 20000), OS_WAIT_OBJECT_0);
  EXPECT_EQ(os_event_set(e), 0);
  EXPECT_NE(os_event_close(e), 0) << "a second close fails";
}

TEST(WinEvent, AutoResetIsConsumedAndManualResetStays) {
  os_event a = os_event_create(false, true);
  os_event m = os_event_create(true, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(os_event_wait(a, 0), OS_WAIT_OBJECT_0);
  EXPECT_EQ(os_event_wait(a, 10), OS_WAIT_TIMEOUT);
  EXPECT_EQ(os_event_wait(m, 0), OS_WAIT_TIMEOUT);
  EXPECT_EQ(os_event_set(m), 0);
  EXPECT_EQ(os_event_wait(m, 0), OS_WAIT_OBJECT_0);
  EXPECT_EQ(os_event_wait(m, 0), OS_WAIT_OBJECT_0);
  os_event_close(a);
  os_event_close(m);
}

// The kernel handle goes back to the system once the event is closed and unused.
TEST(WinEvent, ClosedEventsGiveTheirHandlesBack) {
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  for (int i = 0; i < 64; i++) {
    os_event e = os_event_create(i % 2 == 0, false);
    ASSERT_NE(e, nullptr);
    os_event_set(e);
    os_event_wait(e, 0);
    ASSERT_EQ(os_event_close(e), 0);
  }
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_LE(after, before);
}

TEST(WinEvent, NullEventFails) {
  EXPECT_EQ(os_event_wait(nullptr, 0), OS_WAIT_FAILED);
  EXPECT_NE(os_event_set(nullptr), 0);
  EXPECT_NE(os_event_close(nullptr), 0);
}

}  // namespace
