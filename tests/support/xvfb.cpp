#include "tests/support/xvfb.h"
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <vector>
#include "tests/support/wait_until.h"

namespace {

const int attempts = 3;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool exited(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// The number Xvfb writes once it accepts connections, or "" when it does not in time.
std::string read_display(int fd, int timeout_ms) {
  std::string got;
  long long deadline = now_ms() + timeout_ms;
  while (got.empty() || got.back() != '\n') {
    long long left = deadline - now_ms();
    if (left <= 0) return "";
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, (int)std::min<long long>(left, 500));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) continue;
    char buf[32];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    got.append(buf, (size_t)n);
  }
  got.pop_back();
  return got;
}

}  // namespace

namespace {

bool read_all(int s, unsigned char* p, size_t n) {
  while (n) {
    ssize_t r = recv(s, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | p[1] << 8); }

// The size of the first screen of the X server on the socket at path (abstract when it
// starts with '@'), from its answer to a connection set-up; false when none answers.
bool screen_size(const std::string& path, int* width, int* height) {
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, path.data(), std::min(path.size(), sizeof a.sun_path - 1));
  if (path[0] == '@') a.sun_path[0] = 0;
  socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + path.size());
  timeval limit = {10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // Little-endian, protocol 11.0, no authorisation.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  unsigned char head[8];
  std::vector<unsigned char> body;
  bool ok = connect(s, (sockaddr*)&a, len) == 0 && send(s, setup, sizeof setup, MSG_NOSIGNAL) == sizeof setup &&
            read_all(s, head, sizeof head) && head[0] == 1;
  if (ok) {
    body.resize((size_t)le16(head + 6) * 4);
    ok = read_all(s, body.data(), body.size()) && body.size() >= 32;
  }
  close(s);
  if (!ok) return false;
  size_t screen = 32 + (size_t)(le16(&body[16]) + 3) / 4 * 4 + 8 * (size_t)body[21];
  if (screen + 24 > body.size()) return false;
  *width = le16(&body[screen + 20]);
  *height = le16(&body[screen + 22]);
  return true;
}

}  // namespace

bool x_display_answers(const std::string& name, int width, int height) {
  if (name.size() < 2 || name[0] != ':') return false;
  std::string path = "/tmp/.X11-unix/X" + name.substr(1);
  int w = 0, h = 0, aw = 0, ah = 0;
  if (!screen_size(path, &w, &h) || (width && (w != width || h != height))) return false;
  // Clients try the abstract socket first: a server in another mount namespace can hold
  // it under the same number.
  return !screen_size("@" + path, &aw, &ah) || (aw == w && ah == h);
}

int xvfb_t::start(int width, int height) {
  stop();
  error.clear();
  for (int attempt = 0; attempt < attempts; attempt++) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return -1;
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      fcntl(ready[1], F_SETFD, 0);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(ready[1]);
    std::string number = pid > 0 ? read_display(ready[0], (int)scaled(std::chrono::seconds(20)).count()) : "";
    close(ready[0]);
    if (pid < 0) {
      error = "fork failed";
      return -1;
    }
    if (!number.empty() && exited(pid)) pid = -1;
    if (!number.empty() && pid > 0 && x_display_answers(":" + number, width, height)) {
      name = ":" + number;
      return 0;
    }
    error += (error.empty() ? "" : "; ") +
             (number.empty() ? std::string("no display number") : "display :" + number + " did not answer");
    stop();
  }
  error = "Xvfb did not start: " + error;
  return -1;
}

void xvfb_t::stop() {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!wait_until([&] { return exited(pid); }, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}
