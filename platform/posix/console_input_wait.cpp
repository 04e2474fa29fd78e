// The console-input wait: a thread of its own blocks in poll() on the terminal and
// calls the callback whenever input is waiting, until the wait is removed through a
// pipe that wakes it. Only a terminal gets a wait; while it is registered the terminal
// delivers single keys without echo.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include "console_stream.h"
#include "platform/console.h"
#include "terminal_mode.h"

namespace {

struct input_wait_object {
  int fd;
  int wake[2];  // read end, write end
  pthread_t thread;
  console_input_fn fn;
  void* context;
};

void* wait_thread(void* p) {
  input_wait_object* w = (input_wait_object*)p;
  for (;;) {
    struct pollfd fds[2] = {{w->fd, POLLIN, 0}, {w->wake[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents & POLLIN) w->fn(w->context, false);
    // A terminal that hung up stays "ready" for ever; there is nothing more to wait for.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) break;
  }
  return nullptr;
}

// Signals that arrive as console control events are taken by their own thread only.
void block_control_signals(sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, old);
}

}  // namespace

os_handle os_console_register_input_wait(os_handle in, console_input_fn fn, void* context) {
  int fd = console_stream_fd(in);
  if (fd < 0 || !fn) {
    errno = EINVAL;
    return nullptr;
  }
  if (!isatty(fd)) {
    errno = ENOTTY;  // redirected input would be "waiting" without end
    return nullptr;
  }
  input_wait_object* w = (input_wait_object*)calloc(1, sizeof(input_wait_object));
  if (!w) {
    errno = ENOMEM;
    return nullptr;
  }
  if (pipe2(w->wake, O_CLOEXEC) != 0) {
    int e = errno;
    free(w);
    errno = e;
    return nullptr;
  }
  w->fd = fd;
  w->fn = fn;
  w->context = context;
  terminal_enter_key_mode(fd);  // without it keys still arrive, a line at a time

  sigset_t old;
  block_control_signals(&old);
  int rc = pthread_create(&w->thread, nullptr, wait_thread, w);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    os_console_restore_terminal();
    close(w->wake[0]);
    close(w->wake[1]);
    free(w);
    errno = rc;
    return nullptr;
  }
  return w;
}

void os_console_unregister_input_wait(os_handle wait) {
  if (!wait) return;
  input_wait_object* w = (input_wait_object*)wait;
  char b = 1;
  while (write(w->wake[1], &b, 1) < 0 && errno == EINTR) {
  }
  os_console_restore_terminal();
  if (pthread_equal(pthread_self(), w->thread)) {
    // Removed from its own callback: the thread ends when the callback returns and
    // still reads the object, which is therefore left to it.
    pthread_detach(w->thread);
    return;
  }
  pthread_join(w->thread, nullptr);
  close(w->wake[0]);
  close(w->wake[1]);
  free(w);
}
