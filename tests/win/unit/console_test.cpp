// Console input records and the registered wait on the console input buffer, fed with
// records written into the buffer itself.
#include <gtest/gtest.h>
#include <vector>
#include "platform/console.h"
#include "win_api.h"

namespace {

HANDLE console_input() {
  HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) return h;
  os_console_alloc();
  h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

INPUT_RECORD key(WORD vk, bool down) {
  INPUT_RECORD r = {};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.uChar.UnicodeChar = vk == 27 ? 27 : (WCHAR)vk;
  return r;
}

struct seen_t {
  HANDLE in;
  HANDLE esc_down;
  std::vector<key_record_t> records;
  int calls = 0;
};

void on_input(void* context, bool) {
  seen_t* s = (seen_t*)context;
  s->calls++;
  key_record_t recs[128];
  uint32_t got = 0;
  if (!os_console_read_input(s->in, recs, 128, &got)) return;
  for (uint32_t i = 0; i < got; i++) {
    s->records.push_back(recs[i]);
    if (recs[i].event_type == CONSOLE_KEY_EVENT && recs[i].key_down && recs[i].vk == 27) SetEvent(s->esc_down);
  }
}

TEST(WinConsole, WaitRunsTheCallbackWithTheBuffersKeyRecords) {
  HANDLE in = console_input();
  ASSERT_NE(in, nullptr) << "no console input buffer";
  seen_t seen;
  seen.in = in;
  seen.esc_down = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  os_console_flush_input(in);
  os_handle wait = os_console_register_input_wait(in, on_input, &seen);
  ASSERT_NE(wait, nullptr);
  INPUT_RECORD batch[] = {key('A', true), key('A', false), key(27, false), key(27, true)};
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(in, batch, 4, &written));
  ASSERT_EQ(written, 4u);
  EXPECT_EQ(WaitForSingleObject(seen.esc_down, 20000), WAIT_OBJECT_0);
  os_console_unregister_input_wait(wait);  // returns once a running callback is done
  int calls = seen.calls;
  ASSERT_TRUE(WriteConsoleInputW(in, batch, 1, &written));
  Sleep(100);
  EXPECT_EQ(seen.calls, calls) << "no callback after the wait is gone";
  ASSERT_EQ(seen.records.size(), 4u);
  const uint16_t vks[] = {'A', 'A', 27, 27};
  const bool downs[] = {true, false, false, true};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(seen.records[i].event_type, CONSOLE_KEY_EVENT);
    EXPECT_EQ(seen.records[i].vk, vks[i]);
    EXPECT_EQ(seen.records[i].key_down, downs[i]);
  }
  os_console_flush_input(in);
  CloseHandle(seen.esc_down);
  CloseHandle(in);
}

// A redirected input handle is always signalled: a wait on it would fire without end.
TEST(WinConsole, RedirectedInputGetsNoWait) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));
  seen_t seen;
  EXPECT_EQ(os_console_register_input_wait(r, on_input, &seen), nullptr);
  EXPECT_EQ(os_console_register_input_wait(nullptr, on_input, &seen), nullptr);
  CloseHandle(r);
  CloseHandle(w);
}

}  // namespace
