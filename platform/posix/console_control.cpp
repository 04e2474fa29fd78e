// Console control events from signals: SIGINT is Ctrl+C, SIGQUIT Ctrl+Break, SIGHUP the
// closing of the console, SIGTERM shutdown. The four signals are blocked in every thread
// from static initialisation on and taken by one thread of ours with sigwait(), which
// runs the handlers, last added first, until one returns true. When none does, the
// signal's default action ends the process. After a close or a shutdown that a handler
// took, the process gets a grace period to end by itself, then the signal ends it.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include "platform/console.h"
#include "platform/control_handlers.h"

namespace {

const int grace_seconds = 5;

pthread_once_t control_once = PTHREAD_ONCE_INIT;
sigset_t control_set;

uint32_t control_type(int sig) {
  switch (sig) {
    case SIGINT: return CONSOLE_CTRL_C;
    case SIGQUIT: return CONSOLE_CTRL_BREAK;
    case SIGHUP: return CONSOLE_CTRL_CLOSE;
    default: return CONSOLE_CTRL_SHUTDOWN;
  }
}

[[noreturn]] void end_by_signal(int sig) {
  os_console_restore_terminal();
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);  // only if the default action did not end the process
}

void* control_thread(void*) {
  for (;;) {
    int sig = 0;
    if (sigwait(&control_set, &sig) != 0) continue;
    uint32_t type = control_type(sig);
    if (!control_handlers_run(type)) end_by_signal(sig);
    if (type == CONSOLE_CTRL_CLOSE || type == CONSOLE_CTRL_SHUTDOWN) {
      struct timespec grace = {grace_seconds, 0};
      while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
      }
      end_by_signal(sig);
    }
  }
  return nullptr;
}

void control_start() {
  sigemptyset(&control_set);
  sigaddset(&control_set, SIGINT);
  sigaddset(&control_set, SIGQUIT);
  sigaddset(&control_set, SIGHUP);
  sigaddset(&control_set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &control_set, nullptr);
  pthread_t t;
  if (pthread_create(&t, nullptr, control_thread, nullptr) == 0)
    pthread_detach(t);
  else
    pthread_sigmask(SIG_UNBLOCK, &control_set, nullptr);  // keep the default actions
}

// Runs before main, while the process has one thread, so every later thread inherits
// the blocked signals.
struct control_static_start {
  control_static_start() { pthread_once(&control_once, control_start); }
} control_static_start_instance;

}  // namespace

void os_console_control_handler(console_control_fn fn, bool add) {
  pthread_once(&control_once, control_start);
  if (!fn) return;
  control_handlers_change(fn, add);
}
