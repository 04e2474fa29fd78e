// The console on POSIX: the process's standard streams stand for the console window,
// which therefore always exists and can be neither allocated nor given back.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>
#include "console_stream.h"
#include "platform/console.h"
#include "platform/output.h"
#include "terminal_keys.h"

namespace {

int console_window_marker;
os_console_stream stdin_stream{0};

// How long a lone ESC waits for the rest of a key sequence before it counts as Esc.
const int lone_esc_wait_ms = 30;

// Bytes read but not yet decoded: the rest of a read that filled every record.
pthread_mutex_t pending_mutex = PTHREAD_MUTEX_INITIALIZER;
unsigned char pending[256];
size_t pending_len = 0;

// Reads what is waiting on fd into buf, waiting up to wait_ms for it. Bytes read, 0 when
// nothing came in time, -1 when the stream failed or ended.
ssize_t read_waiting(int fd, unsigned char* buf, size_t cap, int wait_ms) {
  if (cap == 0) return 0;
  struct pollfd p = {fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, wait_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  if (!(p.revents & POLLIN)) return -1;  // hung up or failed, nothing to read
  ssize_t n;
  do {
    n = read(fd, buf, cap);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    errno = EIO;
    return -1;
  }
  return n;
}

void reopen_standard_streams(const char* device) {
  int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  for (int target = 0; target <= 2; target++) dup2(fd, target);
  if (fd > 2) close(fd);
}

// Started with a standard stream closed (a service manager, "<&-", ">&-"), the process
// would hand that descriptor to the first pipe or socket it opens, and console output
// would then land in it. Before anything else runs, a closed one is opened on /dev/null.
__attribute__((constructor(101))) void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace

os_handle os_console_window() { return &console_window_marker; }

uint32_t os_console_alloc() {
  errno = EEXIST;
  return EEXIST;
}

void os_console_free() {}

void os_console_set_title(const wchar_t* title) {
  if (!title || !isatty(1)) return;
  char buf[512];
  size_t o = 0;
  memcpy(buf, "\x1b]0;", 4);
  o = 4;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  for (; *title && o + MB_LEN_MAX + 1 < sizeof buf; title++) {
    if (*title < 0x20 || *title == 0x7F) continue;  // would end or break the sequence
    size_t k = wcrtomb(buf + o, *title, &st);
    if (k == (size_t)-1) {
      memset(&st, 0, sizeof st);
      buf[o++] = '?';
    } else {
      o += k;
    }
  }
  buf[o++] = '\a';
  out_write(OUT_STDOUT, buf, o);
}

os_handle os_stdin_handle() {
  if (fcntl(0, F_GETFD) == -1) return nullptr;
  return &stdin_stream;
}

void os_console_flush_input(os_handle in) {
  int fd = console_stream_fd(in);
  if (fd < 0) return;
  pthread_mutex_lock(&pending_mutex);
  pending_len = 0;
  pthread_mutex_unlock(&pending_mutex);
  if (isatty(fd)) tcflush(fd, TCIFLUSH);
}

bool os_console_read_input(os_handle in, key_record_t* recs, uint32_t max, uint32_t* got) {
  *got = 0;
  int fd = console_stream_fd(in);
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  pthread_mutex_lock(&pending_mutex);
  unsigned char buf[sizeof pending];
  size_t len = pending_len;
  memcpy(buf, pending, len);
  pending_len = 0;

  bool ok = true;
  ssize_t n = read_waiting(fd, buf + len, sizeof buf - len, 0);
  if (n < 0 && len == 0) ok = false;
  if (n > 0) len += (size_t)n;

  size_t used = 0;
  bool waited = false;
  while (ok && used < len && *got < max) {
    uint32_t k = 0;
    // The buffer's end is final once waiting brought nothing more, or there is no room.
    bool at_end = waited || len == sizeof buf;
    used += terminal_keys_decode(buf + used, len - used, at_end, recs + *got, max - *got, &k);
    *got += k;
    if (used == len || *got == max) break;
    // An unfinished sequence ends the bytes: give its rest a moment to arrive.
    ssize_t more = read_waiting(fd, buf + len, sizeof buf - len, lone_esc_wait_ms);
    if (more > 0)
      len += (size_t)more;
    else
      waited = true;
  }
  memcpy(pending, buf + used, len - used);
  pending_len = len - used;
  pthread_mutex_unlock(&pending_mutex);
  return ok;
}

void os_streams_unbuffered() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  setvbuf(stdin, nullptr, _IONBF, 0);
}

void os_streams_reopen_console() { reopen_standard_streams("/dev/tty"); }
void os_streams_reopen_null() { reopen_standard_streams("/dev/null"); }
