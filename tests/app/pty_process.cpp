#include "pty_process.h"
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "tests/support/wait_until.h"

namespace {

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int pty_process_t::start(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const char* cwd) {
  stop();
  output.clear();
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return errno;
  tcgetattr(slave, &initial);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Everything the child needs is built before fork: only async-signal-safe calls follow.
  std::vector<char*> argv{(char*)path.c_str()};
  for (auto& a : args) argv.push_back((char*)a.c_str());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back((char*)e.c_str());
  envp.push_back(nullptr);

  pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // this process may block some; the child must not
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (cwd && chdir(cwd) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return 0;
}

bool pty_process_t::wait_for_output(const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + scaled(std::chrono::milliseconds(timeout_ms)).count();
  for (;;) {
    if (output.find(text) != std::string::npos) return true;
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, (int)left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) output.append(buf, (size_t)n);
  }
}

void pty_process_t::type(const std::string& bytes) {
  ssize_t n = write(master, bytes.data(), bytes.size());
  (void)n;
}

bool pty_process_t::wait_exit(int timeout_ms, int* status) {
  long long deadline = now_ms() + scaled(std::chrono::milliseconds(timeout_ms)).count();
  for (;;) {
    char buf[4096];
    struct pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, (size_t)n);
    }
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) {
      pid = -1;
      return true;
    }
    if (now_ms() >= deadline) return false;
    poll(&p, 1, 20);
  }
}

termios pty_process_t::modes() const {
  termios t{};
  tcgetattr(slave, &t);
  return t;
}

void pty_process_t::stop() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
  master = slave = -1;
}
