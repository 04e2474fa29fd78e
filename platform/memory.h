// The memory operations the locked RAM block is built on, as a table of function
// pointers. The platform supplies the default table; tests install their own table to
// drive every path and failure (mem/mem_platform.h). Entries that can fail return 0 on
// success, else the platform's error code, and leave that code as the last error as well.
#pragma once
#include <stdint.h>

struct mem_platform_t {
  // Large-page minimum in bytes; 0 when the system offers no large pages.
  uint32_t (*large_page_minimum)();
  // The current process, and its token opened with `access` for privilege adjustment.
  void* (*current_process)();
  uint32_t (*open_process_token)(void* process, uint32_t access, void** token);
  // Identifier of the lock-memory privilege on this system.
  uint32_t (*lookup_lock_memory_privilege)(uint64_t* id);
  // Enables privilege `id` in `token`. It may succeed and still leave a nonzero last
  // error: the call worked, but the account does not hold the privilege.
  uint32_t (*adjust_token_privilege)(void* token, uint64_t id, uint32_t attributes);
  uint64_t (*system_page_size)();
  void* (*heap_alloc)(uint64_t bytes);
  void (*heap_free)(void* p);
  // Physical pages: `*pages` in asks for that many system pages and out says how many
  // were granted (allocate) or freed (free); `pfns` holds one frame number per page.
  uint32_t (*allocate_physical_pages)(void* process, uint64_t* pages, uint64_t* pfns);
  uint32_t (*free_physical_pages)(void* process, uint64_t* pages, uint64_t* pfns);
  // An address range for physical pages: reserved, then given its pages by
  // map_physical_pages; a null `pfns` unmaps the pages and keeps the range reserved.
  void* (*reserve_range)(uint64_t size);
  uint32_t (*release_range)(void* va, uint64_t size);
  uint32_t (*map_physical_pages)(void* va, uint64_t pages, uint64_t* pfns);
  // Lets the process keep at least `min` bytes resident, so that locking them can work.
  uint32_t (*set_working_set)(void* process, uint64_t min, uint64_t max);
  // Ordinary memory aligned to `alignment` (a power of two), and its release.
  void* (*aligned_alloc)(uint64_t size, uint64_t alignment);
  void (*aligned_free)(void* p);
  // Keeps the bytes resident in physical memory, or lets them go again.
  uint32_t (*lock)(void* p, uint64_t size);
  uint32_t (*unlock)(void* p, uint64_t size);
  uint32_t (*last_error)();
};

// The platform's own table.
extern const mem_platform_t mem_platform_default;

// Token access for privilege adjustment and query, and the attribute that enables a
// privilege.
enum : uint32_t { MEM_TOKEN_ADJUST_AND_QUERY = 0x28, MEM_PRIVILEGE_ENABLED = 2 };
