#include "platform/random.h"
#include <errno.h>
#include <sys/random.h>

int32_t os_random(void* p, size_t n) {
  unsigned char* c = (unsigned char*)p;
  while (n > 0) {
    ssize_t r = getrandom(c, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    c += r;
    n -= (size_t)r;
  }
  return 0;
}
