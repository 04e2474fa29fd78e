// A lookup with a time limit: getaddrinfo() has none, so it runs on a thread of its own
// and the caller waits for it only so long. The lookup's record is shared by the two and
// freed by whichever lets go of it last.
#include "platform/resolve.h"
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include "platform/posix/cond_wait.h"

namespace {

enum : uint32_t { lookup_addresses_max = 32 };

struct lookup_t {
  pthread_mutex_t m;
  pthread_cond_t c;
  int holders;  // 2 while both wait, then 1
  bool done;
  int32_t rc;
  uint32_t count;
  uint32_t addrs[lookup_addresses_max];
  char name[256];
};

void let_go(lookup_t* l) {
  pthread_mutex_lock(&l->m);
  bool last = --l->holders == 0;
  pthread_mutex_unlock(&l->m);
  if (!last) return;
  pthread_mutex_destroy(&l->m);
  pthread_cond_destroy(&l->c);
  free(l);
}

bool lookup_done(void* p) { return ((lookup_t*)p)->done; }

void* lookup_thread(void* p) {
  lookup_t* l = (lookup_t*)p;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  int rc = getaddrinfo(l->name, nullptr, &hints, &list);
  uint32_t addrs[lookup_addresses_max];
  uint32_t count = 0;
  for (struct addrinfo* i = rc == 0 ? list : nullptr; i && count < lookup_addresses_max; i = i->ai_next) {
    if (i->ai_family != AF_INET || i->ai_addrlen < sizeof(struct sockaddr_in)) continue;
    struct sockaddr_in sin;
    memcpy(&sin, i->ai_addr, sizeof sin);
    addrs[count++] = sin.sin_addr.s_addr;
  }
  if (list) freeaddrinfo(list);
  pthread_mutex_lock(&l->m);
  l->rc = rc == 0 && count ? 0 : -1;
  l->count = count;
  memcpy(l->addrs, addrs, sizeof addrs);
  l->done = true;
  pthread_cond_broadcast(&l->c);
  pthread_mutex_unlock(&l->m);
  let_go(l);
  return nullptr;
}

}  // namespace

int32_t os_resolve_ipv4(const char* name, uint32_t wait_ms, uint32_t* addr_be, uint32_t cap, uint32_t* count) {
  *count = 0;
  if (!name || strlen(name) >= sizeof(lookup_t::name)) return -1;
  lookup_t* l = (lookup_t*)calloc(1, sizeof(lookup_t));
  if (!l) return -1;
  pthread_mutex_init(&l->m, nullptr);
  cond_init_monotonic(&l->c);
  l->holders = 2;
  strcpy(l->name, name);

  // The lookup thread takes no signals: they belong to the console's own thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int started = pthread_create(&t, &attr, lookup_thread, l);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started != 0) {
    l->holders = 1;
    let_go(l);
    return -1;
  }

  pthread_mutex_lock(&l->m);
  uint32_t w = cond_wait_for(&l->c, &l->m, lookup_done, l, wait_ms);
  int32_t rc = OS_WAIT_TIMEOUT;
  if (w == OS_WAIT_OBJECT_0) {
    rc = l->rc;
    for (uint32_t i = 0; i < l->count && *count < cap; i++) addr_be[(*count)++] = l->addrs[i];
  }
  pthread_mutex_unlock(&l->m);
  let_go(l);
  return rc;
}

int32_t os_host_name(char* out, size_t cap) {
  if (!cap) return EINVAL;
  if (gethostname(out, cap) != 0) return errno;
  out[cap - 1] = 0;
  return 0;
}
