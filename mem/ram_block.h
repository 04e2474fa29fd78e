// One block of memory obtained at start and kept resident for the life of the process:
// physical pages mapped into a reserved range when the process may lock memory, else an
// ordinary allocation aligned to the unit and locked. Sizes are counted in units of the
// large-page minimum (2 MiB where the system reports none).
#pragma once
#include <stdint.h>

enum : uint32_t { RAM_DEFAULT_UNIT = 0x200000 };

struct ram_block_t {
  bool physical;  // before init: large pages reported; after: the block is physical
  bool locked;    // the ordinary block is locked into physical memory
  uint64_t pages_requested;
  uint64_t pages_received;
  uint64_t pfn_array_size;  // bytes of aPFNs
  uint64_t* aPFNs;          // page-frame numbers of a physical block
  void* h_process;
  void* h_token;            // stays open for the life of the process
  bool verbose;
  uint64_t page_size;               // filled by the engine, not read here
  uint64_t allocation_granularity;  // filled by the engine, not read here
  uint64_t count;  // units requested
  uint64_t unit;   // bytes per unit
  uint64_t size;   // unit * count
  void* p_block;

  // Obtains a block of `count` units: 0 when one is held, -1 when none could be had.
  int init(uint64_t count);
  // Gives the block back the way it was obtained; -1 when none was held.
  int release();
  // release(), then every field zero; returns what release() returned.
  int reset();

  void* alloc_physical(uint64_t bytes);
  int enable_lock_memory_privilege(void* token);
};

// The unit in bytes. `flag`, when given, is set only when the system reports a nonzero
// large-page minimum.
uint32_t large_page_minimum(bool* flag);
