// Console output for Windows. Wide formats follow the Windows runtime's rules (%s and
// %ls wide, %hs narrow, the I size prefix), so wide text is formatted with the
// runtime's own _vsnwprintf. Each call's text is written whole under one lock to the
// handle behind the runtime's stream, so reopening a stream moves the output with it:
// to a console as wide text, anywhere else in the narrow encoding of the current locale.
#include "platform/output.h"
#include <errno.h>
#include <io.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "win_api.h"

namespace {

SRWLOCK out_lock = SRWLOCK_INIT;
out_sink_fn out_sink = nullptr;

// A process without standard streams has no descriptor behind them (-2); asking for its
// handle would reach the runtime's invalid-parameter handler.
HANDLE stream_handle(int stream) {
  int fd = _fileno(stream == OUT_STDERR ? stderr : stdout);
  intptr_t h = fd >= 0 ? _get_osfhandle(fd) : -1;
  if (h != -1 && h != -2 && h != 0) return (HANDLE)h;
  return GetStdHandle(stream == OUT_STDERR ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE h) {
  DWORD mode;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void write_all(HANDLE h, const char* p, size_t n) {
  if (!h || h == INVALID_HANDLE_VALUE) return;
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : (DWORD)n;
    DWORD done = 0;
    if (!WriteFile(h, p, chunk, &done, nullptr) || done == 0) return;  // output is dropped
    p += done;
    n -= done;
  }
}

void write_console(HANDLE h, const wchar_t* w, size_t n) {
  while (n > 0) {
    DWORD chunk = n > 0x4000 ? 0x4000 : (DWORD)n;
    DWORD done = 0;
    if (!WriteConsoleW(h, w, chunk, &done, nullptr) || done == 0) return;
    w += done;
    n -= done;
  }
}

struct saved_errors_t {
  DWORD last;
  int err;
  saved_errors_t() : last(GetLastError()), err(errno) {}
  ~saved_errors_t() {
    errno = err;
    SetLastError(last);
  }
};

void write_wide(int stream, const wchar_t* w, size_t n) {
  AcquireSRWLockExclusive(&out_lock);
  HANDLE h = out_sink ? nullptr : stream_handle(stream);
  if (!out_sink && is_console(h)) {
    write_console(h, w, n);
  } else {
    char small[4096];
    size_t need = n * MB_LEN_MAX;
    char* nb = need <= sizeof small ? small : (char*)malloc(need);
    if (nb) {
      size_t len = out_narrow(w, n, nb);
      if (out_sink)
        out_sink(stream, nb, len);
      else
        write_all(h, nb, len);
      if (nb != small) free(nb);
    }
  }
  ReleaseSRWLockExclusive(&out_lock);
}

}  // namespace

void out_write(int stream, const char* bytes, size_t n) {
  saved_errors_t keep;  // printing never disturbs the caller's last error
  AcquireSRWLockExclusive(&out_lock);
  if (out_sink)
    out_sink(stream, bytes, n);
  else
    write_all(stream_handle(stream), bytes, n);
  ReleaseSRWLockExclusive(&out_lock);
}

void out_set_sink(out_sink_fn sink) {
  AcquireSRWLockExclusive(&out_lock);
  out_sink = sink;
  ReleaseSRWLockExclusive(&out_lock);
}

void out_vfwprintf(int stream, const wchar_t* fmt, va_list ap) {
  saved_errors_t keep;
  va_list copy;
  va_copy(copy, ap);
  int n = _vscwprintf(fmt, copy);
  va_end(copy);
  if (n <= 0) return;
  wchar_t small[1024];
  wchar_t* w = (size_t)n < sizeof small / sizeof small[0] ? small : (wchar_t*)malloc(((size_t)n + 1) * sizeof(wchar_t));
  if (!w) return;
  va_copy(copy, ap);
  int k = _vsnwprintf(w, (size_t)n + 1, fmt, copy);
  va_end(copy);
  if (k > 0) write_wide(stream, w, (size_t)k);
  if (w != small) free(w);
}
