#include "platform/netif.h"
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>

int32_t os_ipv4_addresses(uint32_t* addr_be, uint32_t cap, uint32_t* count) {
  *count = 0;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno;
  for (struct ifaddrs* i = list; i && *count < cap; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    struct sockaddr_in sin;
    memcpy(&sin, i->ifa_addr, sizeof sin);
    uint32_t a = sin.sin_addr.s_addr;
    if ((((const uint8_t*)&a)[0]) == 127) continue;  // loopback range on a non-loopback interface
    bool seen = false;
    for (uint32_t k = 0; k < *count; k++) seen = seen || addr_be[k] == a;
    if (!seen) addr_be[(*count)++] = a;
  }
  freeifaddrs(list);
  return 0;
}
