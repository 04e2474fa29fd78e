// Console control events from signals, and the terminal put back on every way a process
// that reads single keys can end: a real program on a real pseudo-terminal.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include "net/event.h"
#include "platform/console.h"
#include "pty_process.h"
#include "tests/support/terminal_modes.h"

namespace {

std::mutex log_mutex;
std::string handler_log;
event_t base_ran;

bool base_handler(uint32_t type) {
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    handler_log += 'b';
  }
  base_ran.signal();
  return true;
}

bool passing_handler(uint32_t) {
  std::lock_guard<std::mutex> lock(log_mutex);
  handler_log += 'p';
  return false;
}

std::string interrupt_and_read_log() {
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    handler_log.clear();
  }
  kill(getpid(), SIGINT);
  EXPECT_EQ(base_ran.wait(10000), EVENT_WAIT_OK);
  std::lock_guard<std::mutex> lock(log_mutex);
  return handler_log;
}

// Handlers run last added first until one takes the event; the same handler added twice
// runs twice, and removing it takes away one registration.
TEST(ControlHandlers, ChainOfRegistrations) {
  base_ran.create(false, false);
  os_console_control_handler(base_handler, true);
  os_console_control_handler(passing_handler, true);
  os_console_control_handler(passing_handler, true);
  EXPECT_EQ(interrupt_and_read_log(), "ppb");
  os_console_control_handler(passing_handler, false);
  EXPECT_EQ(interrupt_and_read_log(), "pb");
  os_console_control_handler(passing_handler, false);
  os_console_control_handler(passing_handler, false);  // not registered any more: no change
  EXPECT_EQ(interrupt_and_read_log(), "b");
  os_console_control_handler(base_handler, false);
  base_ran.close();
}

enum end_kind { EXITS, KILLED_BY, ENDS_ABNORMALLY };

struct probe_case {
  const char* id;    // the test's name
  const char* name;
  const char* mode;
  int send_signal;   // 0: none
  const char* keys;  // typed after "ready"; may be empty
  end_kind end;
  int code;          // exit code, or the signal for KILLED_BY
  const char* line;  // expected in the output; may be empty
};

const probe_case probe_cases[] = {
    {"SigintIsCtrlC", "SIGINT is Ctrl+C", "control", SIGINT, "", EXITS, 0, "control 0 other-thread"},
    {"SigquitIsCtrlBreak", "SIGQUIT is Ctrl+Break", "control", SIGQUIT, "", EXITS, 0, "control 1 other-thread"},
    {"SighupIsClose", "SIGHUP is the console closing", "control", SIGHUP, "", EXITS, 0, "control 2 other-thread"},
    {"SigtermIsShutdown", "SIGTERM is shutdown", "control", SIGTERM, "", EXITS, 0, "control 6 other-thread"},
    {"TypedCtrlC", "Ctrl+C typed while keys are read", "control", 0, "\x03", EXITS, 0, "control 0"},
    {"TypedCtrlBackslash", "Ctrl+\\ typed while keys are read", "control", 0, "\x1c", EXITS, 0, "control 1"},
    {"UnhandledSigint", "unhandled SIGINT ends by the signal", "unhandled", SIGINT, "", KILLED_BY, SIGINT, ""},
    {"UnhandledSigterm", "unhandled SIGTERM ends by the signal", "unhandled", SIGTERM, "", KILLED_BY, SIGTERM, ""},
    {"StubbornShutdownGrace", "shutdown taken, process stays: ended after a grace period", "stubborn", SIGTERM, "",
     KILLED_BY, SIGTERM, ""},
    {"StubbornCloseGrace", "close taken, process stays: ended after a grace period", "stubborn", SIGHUP, "",
     KILLED_BY, SIGHUP, ""},
    {"Abort", "abort", "abort", 0, "x", ENDS_ABNORMALLY, 0, ""},
    {"Fault", "fault", "segv", 0, "x", ENDS_ABNORMALLY, 0, ""},
    {"ImmediateExit", "immediate exit", "exit_now", 0, "x", EXITS, 3, ""},
};

void PrintTo(const probe_case& c, std::ostream* os) { *os << c.name; }

// One ctest test per row: the grace-period rows wait seconds each, side by side.
struct ConsoleProcess : ::testing::TestWithParam<probe_case> {};

TEST_P(ConsoleProcess, ControlEventsAndTerminalRestore) {
  const probe_case& c = GetParam();
  pty_process_t p;
  // A sanitizer build lets the program's own fault handler run before its report.
  ASSERT_EQ(p.start(CONSOLE_PROBE_PATH, {c.mode},
                    {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=allow_user_segv_handler=1"}, nullptr),
            0);
  ASSERT_TRUE(p.wait_for_output("ready\r\n", 10000)) << p.output;
  ASSERT_TRUE(single_key_modes(p.modes()));
  if (c.send_signal) kill(p.pid, c.send_signal);
  if (*c.keys) p.type(c.keys);
  int status = 0;
  ASSERT_TRUE(p.wait_exit(15000, &status)) << p.output;
  switch (c.end) {
    case EXITS:
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.code);
      break;
    case KILLED_BY:
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.code);
      break;
    case ENDS_ABNORMALLY:  // by the signal, or through a sanitizer's report
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
      break;
  }
  if (*c.line) {
    EXPECT_NE(p.output.find(c.line), std::string::npos) << p.output;
  }
  termios after = p.modes();
  EXPECT_EQ(after.c_lflag, p.initial.c_lflag);
  EXPECT_EQ(after.c_iflag, p.initial.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], p.initial.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], p.initial.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Ends, ConsoleProcess, ::testing::ValuesIn(probe_cases),
                         [](const ::testing::TestParamInfo<probe_case>& info) { return std::string(info.param.id); });

}  // namespace
