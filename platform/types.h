// Basic types shared by the platform layer and the portable code.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Wait results, with the values every caller compares against.
enum : uint32_t {
  OS_WAIT_OBJECT_0 = 0,
  OS_WAIT_ABANDONED = 0x80,
  OS_WAIT_TIMEOUT = 0x102,
  OS_WAIT_FAILED = 0xFFFFFFFFu,
};
enum : uint32_t { OS_INFINITE = 0xFFFFFFFFu };

// The calling thread's last error code (GetLastError/errno).
uint32_t os_last_error();
void os_set_last_error(uint32_t code);
