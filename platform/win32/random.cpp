#include "platform/random.h"
#include "win_api.h"
#include <bcrypt.h>

int32_t os_random(void* p, size_t n) {
  unsigned char* c = (unsigned char*)p;
  while (n > 0) {
    ULONG chunk = n > 0x40000000 ? 0x40000000 : (ULONG)n;
    NTSTATUS st = BCryptGenRandom(nullptr, c, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st != 0) return (int32_t)st;
    c += chunk;
    n -= chunk;
  }
  return 0;
}
