// The POSIX console layer with a real pseudo-terminal as standard input: the input
// wait, key reading, the terminal modes, and the title.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "net/event.h"
#include "platform/console.h"
#include "platform/output.h"
#include "terminal_keys.h"
#include "tests/support/output_capture.h"
#include "tests/support/terminal_modes.h"

namespace {

struct input_log_t {
  std::mutex m;
  std::vector<uint16_t> vks;
  event_t arrived;
};
input_log_t input_log;

void record_input(void* context, bool) {
  key_record_t recs[32];
  uint32_t got = 0;
  bool ok = os_console_read_input(context, recs, 32, &got);
  {
    std::lock_guard<std::mutex> lock(input_log.m);
    for (uint32_t i = 0; ok && i < got; i++) input_log.vks.push_back(recs[i].vk);
  }
  input_log.arrived.signal();
}

// Standard input is the slave side of a fresh pty for the length of a test.
struct StdinOnPty : ::testing::Test {
  int master = -1, slave = -1, saved_stdin = -1;
  termios initial{};

  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave, &initial);
    saved_stdin = dup(0);
    dup2(slave, 0);
    input_log.arrived.create(false, false);
  }
  void TearDown() override {
    os_console_restore_terminal();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(master);
    close(slave);
    input_log.arrived.close();
  }
  void type(const std::string& s) { ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size()); }
  // Puts the terminal in single-key mode without a wait, for direct reads.
  void raw_input() {
    termios t = initial;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &t);
  }
  void wait_readable() {
    struct pollfd p = {slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }
  std::vector<uint16_t> read_keys(uint32_t max) {
    key_record_t recs[32];
    uint32_t got = 0;
    EXPECT_TRUE(os_console_read_input(os_stdin_handle(), recs, max, &got));
    std::vector<uint16_t> vks;
    for (uint32_t i = 0; i < got; i++) vks.push_back(recs[i].vk);
    return vks;
  }
};

struct typed_case {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> vks;
};

TEST_F(StdinOnPty, WaitDeliversKeysAndRemovingItRestoresTheTerminal) {
  os_handle in = os_stdin_handle();
  ASSERT_NE(in, nullptr);
  os_handle wait = os_console_register_input_wait(in, record_input, in);
  ASSERT_NE(wait, nullptr);
  EXPECT_TRUE(single_key_modes([&] { termios t; tcgetattr(slave, &t); return t; }()));

  const typed_case cases[] = {
      {"letter", "q", {'Q'}},
      {"arrow", "\x1b[A", {VK_UP}},
      {"lone Esc", "\x1b", {VK_ESCAPE}},
      {"F1", "\x1bOP", {VK_F1}},
      {"several keys", "a\x1b[15~Q", {'A', VK_F1 + 4, 'Q'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(input_log.m);
      input_log.vks.clear();
    }
    type(c.bytes);
    ASSERT_EQ(input_log.arrived.wait(10000), EVENT_WAIT_OK);
    std::lock_guard<std::mutex> lock(input_log.m);
    EXPECT_EQ(input_log.vks, c.vks);
  }

  os_console_unregister_input_wait(wait);
  termios after;
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, initial.c_lflag);
  EXPECT_EQ(after.c_iflag, initial.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], initial.c_cc[VMIN]);

  // Restoring again must not bring back stale modes over what others set since.
  termios changed = after;
  changed.c_lflag &= ~(tcflag_t)ECHO;
  tcsetattr(slave, TCSANOW, &changed);
  os_console_restore_terminal();
  tcgetattr(slave, &after);
  EXPECT_FALSE(after.c_lflag & ECHO);
}

TEST_F(StdinOnPty, ReadKeepsWhatDoesNotFitAndFlushDropsIt) {
  raw_input();
  type("abc");
  wait_readable();
  EXPECT_EQ(read_keys(2), (std::vector<uint16_t>{'A', 'B'}));
  EXPECT_EQ(read_keys(2), (std::vector<uint16_t>{'C'}));
  EXPECT_TRUE(read_keys(2).empty());  // nothing waiting: no records, no blocking

  type("xyz");
  wait_readable();
  EXPECT_EQ(read_keys(1), (std::vector<uint16_t>{'X'}));
  os_console_flush_input(os_stdin_handle());
  EXPECT_TRUE(read_keys(8).empty());
}

TEST_F(StdinOnPty, UnfinishedSequenceWithNothingAfterIt) {
  raw_input();
  type("\x1b[1;");  // the rest never comes: dropped after a short wait, not taken for Esc
  wait_readable();
  EXPECT_TRUE(read_keys(8).empty());
  type("\x1b");
  wait_readable();
  EXPECT_EQ(read_keys(8), (std::vector<uint16_t>{VK_ESCAPE}));
}

std::atomic<bool> callback_finished{false};
event_t callback_entered, callback_release;

void slow_callback(void* context, bool) {
  os_console_flush_input(context);
  callback_entered.signal();
  callback_release.wait(10000);
  callback_finished = true;
}

TEST_F(StdinOnPty, RemovingTheWaitWaitsForARunningCallback) {
  callback_entered.create(false, false);
  callback_release.create(false, false);
  os_handle wait = os_console_register_input_wait(os_stdin_handle(), slow_callback, os_stdin_handle());
  ASSERT_NE(wait, nullptr);
  type("k");
  ASSERT_EQ(callback_entered.wait(10000), EVENT_WAIT_OK);
  std::atomic<bool> finished_when_removed{false};
  std::thread remover([&] {
    os_console_unregister_input_wait(wait);
    finished_when_removed = callback_finished.load();
  });
  usleep(50 * 1000);  // give a remover that does not wait the chance to return early
  callback_release.signal();
  remover.join();
  EXPECT_TRUE(finished_when_removed);
  callback_entered.close();
  callback_release.close();
}

TEST(RedirectedStdin, NoWaitAndInputLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  dup2(fds[0], 0);
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  os_handle in = os_stdin_handle();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(os_console_register_input_wait(in, record_input, in), nullptr);
  os_console_flush_input(in);
  char c = 0;
  EXPECT_EQ(read(0, &c, 1), 1);  // flushing a pipe takes nothing from it
  EXPECT_EQ(c, 'q');
  dup2(saved, 0);
  close(saved);
  close(fds[0]);
  close(fds[1]);
}

TEST(ConsoleWindow, AlwaysPresentAndNeverAllocated) {
  EXPECT_NE(os_console_window(), nullptr);
  uint32_t rc = os_console_alloc();
  EXPECT_NE(rc, 0u);
  EXPECT_EQ(os_last_error(), rc);
  EXPECT_NE(os_console_window(), nullptr);
}

// The title goes out as the terminal's title sequence, and only to a terminal.
TEST(ConsoleTitle, SetOnlyWhenOutputIsATerminal) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int saved = dup(1);
  std::string to_pipe, to_terminal;
  {
    output_capture cap;
    dup2(pipe_fds[1], 1);
    os_console_set_title(L"swipehost");
    to_pipe = cap.stdout_text();

    dup2(slave, 1);
    cap.clear();
    os_console_set_title(L"swipehost");
    to_terminal = cap.stdout_text();
  }
  dup2(saved, 1);
  close(saved);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  close(master);
  close(slave);
  EXPECT_EQ(to_pipe, "");
  EXPECT_EQ(to_terminal, "\x1b]0;swipehost\a");
}

}  // namespace
