// Names through the system's resolver (hosts file, DNS, mDNS where the system has it).
#pragma once
#include "platform/types.h"

// The IPv4 addresses (network byte order, at most cap) that name resolves to, waiting at
// most wait_ms for the answer: 0; OS_WAIT_TIMEOUT when none came in time (the lookup
// goes on by itself and its answer is dropped); -1 when the name has no IPv4 address or
// the lookup could not start.
int32_t os_resolve_ipv4(const char* name, uint32_t wait_ms, uint32_t* addr_be, uint32_t cap, uint32_t* count);

// This machine's host name as the system knows it: 0, or the platform's error code.
int32_t os_host_name(char* out, size_t cap);
