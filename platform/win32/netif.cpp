#include "platform/netif.h"
#include <stdlib.h>
#include <string.h>
#include "win_api.h"
#include <iphlpapi.h>

int32_t os_ipv4_addresses(uint32_t* addr_be, uint32_t cap, uint32_t* count) {
  *count = 0;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  IP_ADAPTER_ADDRESSES* list = nullptr;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; attempt++) {
    free(list);
    list = (IP_ADAPTER_ADDRESSES*)malloc(size);
    if (!list) return ERROR_NOT_ENOUGH_MEMORY;
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr, list, &size);
  }
  if (rc == ERROR_NO_DATA) rc = 0;
  if (rc != 0) {
    free(list);
    return (int32_t)rc;
  }
  for (IP_ADAPTER_ADDRESSES* a = list; a && *count < cap; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u && *count < cap; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      struct sockaddr_in sin;
      memcpy(&sin, u->Address.lpSockaddr, sizeof sin);
      uint32_t v = sin.sin_addr.s_addr;
      if (((const uint8_t*)&v)[0] == 127) continue;
      bool seen = false;
      for (uint32_t k = 0; k < *count; k++) seen = seen || addr_be[k] == v;
      if (!seen) addr_be[(*count)++] = v;
    }
  }
  free(list);
  return 0;
}
