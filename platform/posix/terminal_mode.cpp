#include "terminal_mode.h"
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include "platform/console.h"

namespace {

struct termios saved_modes;
int saved_fd = -1;
std::atomic<bool> modes_changed{false};
pthread_mutex_t enter_mutex = PTHREAD_MUTEX_INITIALIZER;

// Signals that end the process abnormally; the terminal is put back before they do.
const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
const int fatal_count = sizeof fatal_signals / sizeof fatal_signals[0];
struct sigaction previous_actions[fatal_count];
bool fatal_handlers_installed = false;

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  int saved_errno = errno;
  os_console_restore_terminal();
  for (int i = 0; i < fatal_count; i++)
    if (fatal_signals[i] == sig) sigaction(sig, &previous_actions[i], nullptr);
  // A fault repeats when the handler returns and then meets the action put back; a
  // signal that was sent (abort, kill) has to be sent again.
  if (info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

void install_fatal_handlers() {
  if (fatal_handlers_installed) return;
  fatal_handlers_installed = true;
  for (int i = 0; i < fatal_count; i++) {
    struct sigaction sa;
    sa.sa_sigaction = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sigaction(fatal_signals[i], &sa, &previous_actions[i]);
  }
}

}  // namespace

int terminal_enter_key_mode(int fd) {
  pthread_mutex_lock(&enter_mutex);
  int rc = 0;
  struct termios t;
  if (modes_changed.load()) {
    rc = 0;  // already switched; the first saved modes are the ones to put back
  } else if (tcgetattr(fd, &t) != 0) {
    rc = errno;
  } else {
    saved_modes = t;
    saved_fd = fd;
    install_fatal_handlers();
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    t.c_iflag &= ~(tcflag_t)IXON;  // Ctrl+Q reaches the program instead of the flow control
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    modes_changed.store(true);  // set first: a crash during the switch still restores
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
      rc = errno;
      modes_changed.store(false);
    }
  }
  pthread_mutex_unlock(&enter_mutex);
  return rc;
}

// Async-signal-safe: one atomic exchange and tcsetattr.
void os_console_restore_terminal() {
  if (!modes_changed.exchange(false)) return;
  int saved_errno = errno;
  tcsetattr(saved_fd, TCSANOW, &saved_modes);
  errno = saved_errno;
}
