// Keeps the benchmark's load generator working against the real program: a few hundred
// messages in each mode over loopback, counted, without any look at the clock.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "bench/load.h"
#include "tests/support/port_lease.h"
#include "tests/support/wait_until.h"

namespace {

struct server_t {
  pid_t pid = -1;
  uint16_t port = 0;
  char home[64] = "";

  bool start() {
    strcpy(home, "/tmp/bench-smoke-XXXXXX");
    if (!mkdtemp(home)) return false;
    port_lease_t lease;
    if (lease.take() < 0) return false;
    port = (uint16_t)lease.first;
    std::string port_text = std::to_string(port);
    const char* argv[] = {SWIPEHOST_BIN, "--port", port_text.c_str(), "--connections", "8", "--input", "discard",
                          "--quiet", nullptr};
    std::vector<std::string> env_text = {std::string("HOME=") + home, std::string("XDG_CONFIG_HOME=") + home,
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(&e[0]);
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, home);
    int e = posix_spawn(&pid, SWIPEHOST_BIN, &fa, nullptr, (char* const*)argv, env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) return false;
    bool ended = false;
    bool listens = wait_until(
        [&] {
          int status;
          ended = waitpid(pid, &status, WNOHANG) == pid;
          return ended || port_accepts(port);
        },
        std::chrono::seconds(20));
    if (ended) pid = -1;
    return listens && !ended;
  }

  // SIGTERM, then the exit status; -1 when the program had to be killed.
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    if (wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }

  ~server_t() {
    stop();
    if (home[0]) rmdir(home);
  }
};

load_config_t smoke_config(uint16_t port, load_mode_t mode, uint32_t connections, uint64_t rounds) {
  load_config_t c;
  c.set_defaults();
  c.port = port;
  c.mode = mode;
  c.connections = connections;
  c.rounds = rounds;
  c.warmup_ms = 0;
  return c;
}

class BenchSmoke : public ::testing::Test {
 protected:
  server_t server;
  load_result_t result;
  void SetUp() override { ASSERT_TRUE(server.start()) << "the program did not start listening"; }
};

TEST_F(BenchSmoke, EveryRoundOfEveryModeIsAnsweredAndTheProgramEndsCleanly) {
  struct case_t {
    const char* name;
    load_mode_t mode;
    uint32_t connections;
    uint32_t threads;  // 0: one per connection; 1: all connections on one epoll loop
    uint32_t depth;
    uint64_t rounds;
  };
  const case_t cases[] = {
      {"ping-pong, one connection", LOAD_PINGPONG, 1, 0, 1, 200},
      {"ping-pong, three connections on one thread", LOAD_PINGPONG, 3, 1, 1, 100},
      {"pipelined, two connections", LOAD_PIPELINE, 2, 0, 8, 25},
      {"pipelined, two connections on one thread", LOAD_PIPELINE, 2, 1, 16, 20},
  };
  for (const case_t& k : cases) {
    SCOPED_TRACE(k.name);
    load_config_t c = smoke_config(server.port, k.mode, k.connections, k.rounds);
    c.threads = k.threads;
    c.depth = k.depth;
    run_load(&c, &result);
    ASSERT_EQ(result.error, 0) << result.error_text;
    EXPECT_EQ(result.connected, k.connections);
    EXPECT_EQ(result.rounds, k.rounds * k.connections);
    EXPECT_EQ(result.messages, k.rounds * k.connections * k.depth);
    EXPECT_EQ(result.rtt.count, result.rounds);
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(BenchSmoke, HoldModeReadsTheServersMemoryAndThreads) {
  load_config_t c = smoke_config(server.port, LOAD_HOLD, 4, 0);
  c.server_pid = server.pid;
  c.idle_ms = 200;
  run_load(&c, &result);
  ASSERT_EQ(result.error, 0) << result.error_text;
  EXPECT_EQ(result.connected, 4u);
  EXPECT_GT(result.vm_hwm_kib, 0);
  EXPECT_GE(result.vm_hwm_kib, result.vm_rss_kib);
  EXPECT_GT(result.server_threads, 1);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
