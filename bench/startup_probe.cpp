// bench_startup: starts a server, times from the exec to the first connection the port
// accepts, and stops the server again.
//   bench_startup --port N [--repeat R] -- program args...
// prints one line per start: "startup_ms=X".
#include "bench/load.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Waits up to ms for the child to end; returns true when it has.
static bool reap(pid_t pid, int ms, int* status) {
  for (int i = 0; i < ms; i++) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    usleep(1000);
  }
  return false;
}

int main(int argc, char** argv) {
  uint16_t port = 0;
  int repeat = 1;
  int cmd = -1;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--")) {
      cmd = i + 1;
      break;
    }
    if (i + 1 >= argc) break;
    if (!strcmp(argv[i], "--port")) port = (uint16_t)atoi(argv[++i]);
    else if (!strcmp(argv[i], "--repeat")) repeat = atoi(argv[++i]);
  }
  if (port == 0 || cmd < 0 || cmd >= argc || repeat < 1 || repeat > 100) {
    fprintf(stderr, "usage: bench_startup --port N [--repeat R] -- program args...\n");
    return 2;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  int failures = 0;
  for (int run = 0; run < repeat; run++) {
    if (port_accepts(port)) {
      fprintf(stderr, "bench_startup: port %u is taken already\n", (unsigned)port);
      return 1;
    }
    pid_t pid = 0;
    uint64_t t0 = now_ns();
    if (posix_spawn(&pid, argv[cmd], &fa, nullptr, argv + cmd, environ) != 0) {
      perror("bench_startup: spawn");
      return 1;
    }
    bool up = false;
    int status = 0;
    uint64_t t1 = t0;
    // Polls every 100 us for at most 20 s.
    for (int i = 0; i < 200000 && !up; i++) {
      up = port_accepts(port);
      t1 = now_ns();
      if (!up) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(100);
      }
    }
    if (up)
      printf("startup_ms=%.3f\n", (double)(t1 - t0) / 1e6);
    else
      failures++, fprintf(stderr, "bench_startup: the server did not start listening\n");
    fflush(stdout);
    kill(pid, SIGTERM);
    if (!reap(pid, 5000, &status)) {
      kill(pid, SIGKILL);
      reap(pid, 5000, &status);
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  return failures ? 1 : 0;
}
