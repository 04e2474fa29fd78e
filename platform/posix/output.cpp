// Console output for POSIX. glibc fixes a stream's orientation (wide or narrow) at its
// first write, and mixing both on one stream loses text. So nothing here writes through
// stdio: wide text is formatted with vswprintf, converted to the locale's multibyte
// encoding, and every call's bytes go to the file descriptor with one locked write loop.
#include "platform/output.h"
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

pthread_mutex_t out_mutex = PTHREAD_MUTEX_INITIALIZER;
out_sink_fn out_sink = nullptr;

void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken stream: output is dropped, as the callers expect
    }
    p += w;
    n -= (size_t)w;
  }
}

}  // namespace

void out_write(int stream, const char* bytes, size_t n) {
  int saved = errno;  // printing never disturbs the caller's last error
  pthread_mutex_lock(&out_mutex);
  if (out_sink)
    out_sink(stream, bytes, n);
  else
    write_all(stream == OUT_STDERR ? 2 : 1, bytes, n);
  pthread_mutex_unlock(&out_mutex);
  errno = saved;
}

void out_set_sink(out_sink_fn sink) {
  pthread_mutex_lock(&out_mutex);
  out_sink = sink;
  pthread_mutex_unlock(&out_mutex);
}

void out_vfwprintf(int stream, const wchar_t* fmt, va_list ap) {
  int saved = errno;
  wchar_t small[1024];
  wchar_t* w = small;
  size_t cap = sizeof small / sizeof small[0];
  int n;
  for (;;) {
    va_list copy;
    va_copy(copy, ap);
    n = vswprintf(w, cap, fmt, copy);
    va_end(copy);
    if (n >= 0) break;
    // vswprintf gives -1 both for a too small buffer and for a bad conversion.
    if (cap >= (1u << 22)) break;
    cap *= 4;
    wchar_t* bigger = (wchar_t*)realloc(w == small ? nullptr : w, cap * sizeof(wchar_t));
    if (!bigger) break;
    w = bigger;
  }
  if (n > 0) {
    char nsmall[4096];
    size_t need = (size_t)n * MB_LEN_MAX;
    char* nb = need <= sizeof nsmall ? nsmall : (char*)malloc(need);
    if (nb) {
      size_t len = out_narrow(w, (size_t)n, nb);
      out_write(stream, nb, len);
      if (nb != nsmall) free(nb);
    }
  }
  if (w != small) free(w);
  errno = saved;
}
