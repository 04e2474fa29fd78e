// The real program on a pseudo-terminal: the keys and signals that end it, the keys that
// do not, and the terminal modes it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <filesystem>
#include <string>
#include "pty_process.h"
#include "tests/support/port_lease.h"
#include "tests/support/terminal_modes.h"

namespace {

void expect_modes_restored(const pty_process_t& p) {
  termios after = p.modes();
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_EQ(after.c_lflag, p.initial.c_lflag);
  EXPECT_EQ(after.c_iflag, p.initial.c_iflag);
}

// swipehost in a scratch directory that is also its home, listening on loopback only.
struct SwipehostOnPty : ::testing::Test {
  std::string dir;
  pty_process_t p;

  void SetUp() override {
    char tmpl[] = "/tmp/swipehost-console-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    p.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void start_and_wait_until_serving() {
    port_lease_t lease;
    int port = lease.take();
    ASSERT_GT(port, 0);
    ASSERT_EQ(p.start(SWIPEHOST_PATH,
                      {"--port", std::to_string(port), "--address", "127.0.0.1", "--input", "discard"},
                      {"PATH=/usr/bin:/bin", "HOME=" + dir, "TERM=xterm"}, dir.c_str()),
              0);
    ASSERT_TRUE(p.wait_for_output(":: waiting for client connection...", 10000)) << p.output;
    lease.release();
    size_t config = p.output.find(":: config ::");
    ASSERT_NE(config, std::string::npos) << p.output;
    EXPECT_LT(config, p.output.find(":: waiting for client connection..."));
    EXPECT_NE(p.output.find("\x1b]0;swipehost\a"), std::string::npos);
    ASSERT_TRUE(single_key_modes(p.modes()));
  }
  void expect_clean_exit() {
    int status = 0;
    ASSERT_TRUE(p.wait_exit(10000, &status)) << p.output;
    ASSERT_TRUE(WIFEXITED(status)) << status << p.output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.output;
    expect_modes_restored(p);
  }
};

struct stop_case {
  const char* name;
  const char* keys;
  int send_signal;
};

TEST_F(SwipehostOnPty, StopsOnStopKeysAndSignals) {
  const stop_case cases[] = {
      {"q", "q", 0},
      {"Shift+Q", "Q", 0},
      {"Esc", "\x1b", 0},
      {"Ctrl+C", "\x03", 0},
      {"SIGTERM", "", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_and_wait_until_serving();
    if (*c.keys) p.type(c.keys);
    if (c.send_signal) kill(p.pid, c.send_signal);
    expect_clean_exit();
    p.stop();
  }
}

TEST_F(SwipehostOnPty, ArrowAndFunctionKeysDoNotStopItEscDoes) {
  start_and_wait_until_serving();
  // Up arrow, F2 (whose sequence ends in Q) and a plain key.
  p.type("\x1b[A");
  p.type("\x1bOQ");
  p.type("x");
  int status = 0;
  EXPECT_FALSE(p.wait_exit(500, &status)) << "ended by a key that is not a stop key";
  p.type("\x1b");
  expect_clean_exit();
}

}  // namespace
