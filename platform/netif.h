// The machine's network interface addresses.
#pragma once
#include "platform/types.h"

// The IPv4 addresses (network byte order) of the interfaces that are up and not
// loopback, in the system's order, at most cap of them. 0, or the platform's error code.
int32_t os_ipv4_addresses(uint32_t* addr_be, uint32_t cap, uint32_t* count);
