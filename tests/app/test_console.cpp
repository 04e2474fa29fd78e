// The console object over a recording platform layer: the key rule, the hooks, and
// what set-up, attachment and teardown do with and without a console of their own.
#include <gtest/gtest.h>
#include <ctype.h>
#include <string.h>
#include <string>
#include <vector>
#include "app/console.h"
#include "fake_console_platform.h"
#include "terminal_keys.h"

namespace {

key_record_t key(uint16_t vk, bool down = true, uint16_t type = CONSOLE_KEY_EVENT) {
  return key_record_t{type, down, vk};
}

bool exit_set() { return console.exit_event.valid && console.exit_event.wait(0) == EVENT_WAIT_OK; }

int count(const std::vector<std::string>& calls, const char* name) {
  int n = 0;
  for (auto& c : calls) n += c == name;
  return n;
}

struct ConsoleTest : ::testing::Test {
  void SetUp() override {
    fake_console_reset();
    memset((void*)&console, 0, sizeof console);
  }
  void TearDown() override {
    console_teardown();
    fake_console_reset();
  }
  // The input callback over a batch of records, with a fresh exit event.
  void press(const std::vector<key_record_t>& recs) {
    console.exit_event.create(true, false);
    fake_console.input = recs;
    on_console_input(fake_stdin_handle(), false);
  }
};

// A test name from a row's description: letters and digits, the rest as '_'.
template <class Row>
std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string n;
  for (const char* p = info.param.name; *p; p++) n += isalnum((unsigned char)*p) ? *p : '_';
  return n;
}

struct record_case {
  const char* name;
  std::vector<key_record_t> recs;
  bool ends;
};
void PrintTo(const record_case& c, std::ostream* os) { *os << c.name; }

const record_case record_cases[] = {
    {"Esc down", {key(27)}, true},
    {"Q down", {key(81)}, true},
    {"Esc up alone", {key(27, false)}, false},
    {"Q up alone", {key(81, false)}, false},
    {"other key", {key('A')}, false},
    {"not a key event", {key(27, true, 2)}, false},
    {"Q among others", {key('A'), key('A', false), key(81), key('B')}, true},
    {"releases then another key", {key(81, false), key(27, false), key('W')}, false},
    {"empty batch", {}, false},
};

struct StopKeyRuleOverRecords : ConsoleTest, ::testing::WithParamInterface<record_case> {};

TEST_P(StopKeyRuleOverRecords, EndsOnlyOnAStopKeyPress) {
  const record_case& c = GetParam();
  press(c.recs);
  EXPECT_EQ(exit_set(), c.ends);
  EXPECT_EQ(fake_console.reads, 1);
  EXPECT_EQ(fake_console.last_read_max, 128u);
  EXPECT_EQ(fake_console.flushes, 1);  // whatever was typed is consumed
  EXPECT_TRUE(fake_console.input.empty());
}
INSTANTIATE_TEST_SUITE_P(Batches, StopKeyRuleOverRecords, ::testing::ValuesIn(record_cases),
                         row_name<record_case>);

struct bytes_case {
  const char* name;
  std::string bytes;
  bool ends;
};
void PrintTo(const bytes_case& c, std::ostream* os) { *os << c.name; }

// What the operator types, through the terminal decoder and the key rule together.
const bytes_case bytes_cases[] = {
    {"Esc alone", "\x1b", true},
    {"q", "q", true},
    {"Q (Shift+Q)", "Q", true},
    {"Ctrl+Q", "\x11", true},
    {"Alt+Q", "\x1bq", true},
    {"arrow up", "\x1b[A", false},
    {"F1 as ESC O P", "\x1bOP", false},
    {"F2 as ESC O Q", "\x1bOQ", false},
    {"Shift+F2", "\x1b[1;2Q", false},
    {"F5", "\x1b[15~", false},
    {"mouse report", "\x1b[<0;12;7M", false},
    {"ordinary text", "hello world", false},
    {"q after other keys", "ab\x1b[Ax q", true},
    {"unfinished sequence", "\x1b[1;", false},
};

struct StopKeyRuleOverTerminalBytes : ConsoleTest, ::testing::WithParamInterface<bytes_case> {};

TEST_P(StopKeyRuleOverTerminalBytes, EndsOnlyOnAStopKey) {
  const bytes_case& c = GetParam();
  key_record_t recs[64];
  uint32_t got = 0;
  terminal_keys_decode((const unsigned char*)c.bytes.data(), c.bytes.size(), true, recs, 64, &got);
  press(std::vector<key_record_t>(recs, recs + got));
  EXPECT_EQ(exit_set(), c.ends);
}
INSTANTIATE_TEST_SUITE_P(Typed, StopKeyRuleOverTerminalBytes, ::testing::ValuesIn(bytes_cases),
                         row_name<bytes_case>);

TEST_F(ConsoleTest, InputCallbackWithoutContextOrWithFailedRead) {
  console.exit_event.create(true, false);
  fake_console.input = {key(81)};
  on_console_input(nullptr, false);
  EXPECT_EQ(fake_console.reads, 0);
  EXPECT_EQ(fake_console.flushes, 0);
  EXPECT_FALSE(exit_set());

  fake_console.read_ok = false;
  on_console_input(fake_stdin_handle(), false);
  EXPECT_FALSE(exit_set());
  EXPECT_EQ(fake_console.flushes, 1);
}

struct ControlEvent : ConsoleTest, ::testing::WithParamInterface<uint32_t> {};

TEST_P(ControlEvent, SetsTheExitEvent) {
  console.exit_event.create(true, false);
  EXPECT_TRUE(on_console_control(GetParam()));
  EXPECT_TRUE(console.control_event_seen);
  EXPECT_TRUE(exit_set());
  EXPECT_TRUE(on_console_control(GetParam()));  // a second trigger only sets it again
  EXPECT_TRUE(exit_set());
  // Once the event is closed a late control event changes nothing but the flag.
  console_teardown();
  EXPECT_TRUE(on_console_control(GetParam()));
  EXPECT_FALSE(console.exit_event.valid);
}
INSTANTIATE_TEST_SUITE_P(EveryType, ControlEvent,
                         ::testing::Values(CONSOLE_CTRL_C, CONSOLE_CTRL_BREAK, CONSOLE_CTRL_CLOSE,
                                           CONSOLE_CTRL_LOGOFF, CONSOLE_CTRL_SHUTDOWN));

TEST_F(ConsoleTest, SetupWithConsoleInstallsHooksOnce) {
  console_setup();
  EXPECT_TRUE(console.exit_event.valid);
  EXPECT_FALSE(exit_set());
  EXPECT_TRUE(console.console_inherited);
  EXPECT_EQ(fake_console.title, L"swipehost");
  ASSERT_EQ(fake_console.handlers.size(), 1u);
  EXPECT_EQ(fake_console.handlers[0], &on_console_control);
  EXPECT_EQ(fake_console.waits_live, 1);
  EXPECT_EQ(fake_console.wait_fn, &on_console_input);
  EXPECT_EQ(fake_console.wait_context, fake_stdin_handle());
  EXPECT_NE(console.input_wait, nullptr);

  fake_console.calls.clear();
  EXPECT_EQ(console_hook(), 0);
  EXPECT_EQ(console_hook(), 0);
  EXPECT_EQ(fake_console.handlers.size(), 1u);
  EXPECT_EQ(fake_console.waits_live, 1);
  EXPECT_EQ(fake_console.waits_registered, 3);
  // The old wait goes before the new one comes.
  EXPECT_EQ(fake_console.calls,
            (std::vector<std::string>{"unregister", "register", "unregister", "register"}));
}

TEST_F(ConsoleTest, HookWithoutStdinInstallsOnlyTheControlHandler) {
  fake_console.has_stdin = false;
  console_setup();
  EXPECT_EQ(console_hook(), -1);
  EXPECT_EQ(fake_console.handlers.size(), 1u);
  EXPECT_EQ(fake_console.waits_registered, 0);
  EXPECT_EQ(console.input_wait, nullptr);
}

TEST_F(ConsoleTest, InheritedConsoleIsKeptAtAttachAndTeardown) {
  console_setup();
  fake_console.calls.clear();
  EXPECT_EQ(console_attach(), 183u);
  EXPECT_EQ(fake_console.calls, std::vector<std::string>{"alloc"});  // nothing else changed
  EXPECT_EQ(fake_console.titles_set, 1);

  // The wait is gone before the exit event is closed, so no callback can set it afterwards.
  bool event_valid_at_unregister = false;
  fake_console.on_unregister = [&] { event_valid_at_unregister = console.exit_event.valid; };
  fake_console.calls.clear();
  console_teardown();
  EXPECT_EQ(fake_console.calls, std::vector<std::string>{"unregister"});
  EXPECT_TRUE(event_valid_at_unregister);
  EXPECT_EQ(fake_console.waits_live, 0);
  EXPECT_FALSE(console.exit_event.valid);
  EXPECT_EQ(console.console_window, nullptr);
  EXPECT_EQ(console.input_wait, nullptr);
}

TEST_F(ConsoleTest, WithoutConsoleAttachAllocatesAndTeardownGivesItBack) {
  fake_console.has_window = false;
  fake_console.alloc_error = 0;
  console_setup();
  EXPECT_FALSE(console.console_inherited);
  EXPECT_EQ(fake_console.titles_set, 0);
  EXPECT_TRUE(fake_console.handlers.empty());
  EXPECT_EQ(fake_console.waits_registered, 0);
  EXPECT_EQ(console_hook(), -1);

  EXPECT_EQ(console_attach(), 0u);
  EXPECT_EQ(fake_console.title, L"swipehost");
  EXPECT_EQ(fake_console.handlers.size(), 1u);
  EXPECT_EQ(fake_console.waits_live, 1);
  EXPECT_EQ(fake_console.calls, (std::vector<std::string>{"alloc", "reopen_console", "register"}));

  fake_console.calls.clear();
  console_teardown();
  EXPECT_EQ(fake_console.calls, (std::vector<std::string>{"unregister", "reopen_null", "free"}));
  EXPECT_EQ(fake_console.waits_live, 0);
}

TEST_F(ConsoleTest, AllocatedConsoleIsKeptAfterControlEvent) {
  fake_console.has_window = false;
  fake_console.alloc_error = 0;
  console_setup();
  console_attach();
  on_console_control(CONSOLE_CTRL_C);
  fake_console.calls.clear();
  console_teardown();
  EXPECT_EQ(count(fake_console.calls, "free"), 0);
  EXPECT_EQ(count(fake_console.calls, "reopen_null"), 0);
  EXPECT_EQ(count(fake_console.calls, "unregister"), 1);  // the wait still goes first
  EXPECT_FALSE(console.exit_event.valid);
}

}  // namespace
