// A lookup with a time limit: getaddrinfo() runs on a thread of its own and the caller
// waits for it only so long. The lookup's record is shared by the two and freed by
// whichever lets go of it last.
#include "platform/resolve.h"
#include <stdlib.h>
#include <string.h>
#include "win_api.h"

namespace {

enum : uint32_t { lookup_addresses_max = 32 };

struct lookup_t {
  volatile LONG holders;  // 2 while both wait, then 1
  HANDLE done;
  int32_t rc;
  uint32_t count;
  uint32_t addrs[lookup_addresses_max];
  char name[256];
};

void let_go(lookup_t* l) {
  if (InterlockedDecrement(&l->holders) != 0) return;
  CloseHandle(l->done);
  free(l);
}

DWORD WINAPI lookup_thread(void* p) {
  lookup_t* l = (lookup_t*)p;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  int rc = getaddrinfo(l->name, nullptr, &hints, &list);
  uint32_t count = 0;
  for (struct addrinfo* i = rc == 0 ? list : nullptr; i && count < lookup_addresses_max; i = i->ai_next) {
    if (i->ai_family != AF_INET || i->ai_addrlen < sizeof(struct sockaddr_in)) continue;
    struct sockaddr_in sin;
    memcpy(&sin, i->ai_addr, sizeof sin);
    l->addrs[count++] = sin.sin_addr.s_addr;
  }
  if (list) freeaddrinfo(list);
  l->count = count;
  l->rc = rc == 0 && count ? 0 : -1;
  SetEvent(l->done);  // the caller reads the answer only after this
  let_go(l);
  return 0;
}

}  // namespace

int32_t os_resolve_ipv4(const char* name, uint32_t wait_ms, uint32_t* addr_be, uint32_t cap, uint32_t* count) {
  *count = 0;
  if (!name || strlen(name) >= sizeof(lookup_t::name)) return -1;
  lookup_t* l = (lookup_t*)calloc(1, sizeof(lookup_t));
  if (!l) return -1;
  l->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!l->done) {
    free(l);
    return -1;
  }
  l->holders = 2;
  strcpy(l->name, name);
  HANDLE t = CreateThread(nullptr, 0, lookup_thread, l, 0, nullptr);
  if (!t) {
    l->holders = 1;
    let_go(l);
    return -1;
  }
  CloseHandle(t);
  int32_t rc = (int32_t)OS_WAIT_TIMEOUT;
  if (WaitForSingleObject(l->done, wait_ms) == WAIT_OBJECT_0) {
    rc = l->rc;
    for (uint32_t i = 0; i < l->count && *count < cap; i++) addr_be[(*count)++] = l->addrs[i];
  }
  let_go(l);
  return rc;
}

int32_t os_host_name(char* out, size_t cap) {
  if (!cap) return ERROR_INVALID_PARAMETER;
  DWORD n = cap > 0xFFFF ? 0xFFFF : (DWORD)cap;
  if (!GetComputerNameExA(ComputerNameDnsHostname, out, &n)) return (int32_t)GetLastError();
  return 0;
}
