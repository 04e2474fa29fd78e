// A memory platform with knobs for every failure the RAM block must survive, backed by
// ordinary heap memory, that counts what is held so a test can check that everything
// obtained is given back.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include "mem/mem_platform.h"

struct fake_memory_t {
  // Knobs.
  uint32_t large_page = 0x200000;  // 0: no large pages
  uint64_t page = 4096;
  bool lookup_fails = false;
  uint32_t adjust_rc = 0;          // nonzero: the adjustment fails with this code
  uint32_t adjust_last_error = 0;  // last error after a successful adjustment
  bool heap_fails = false;
  uint32_t allocate_rc = 0;        // nonzero: allocating physical pages fails
  uint64_t grant_limit = UINT64_MAX;
  bool reserve_fails = false;
  uint32_t map_rc = 0;
  uint32_t working_set_rc = 0;
  bool aligned_fails = false;
  uint32_t lock_rc = 0;

  // What was asked and what is held.
  uint32_t last = 0;
  int privilege_calls = 0;
  int physical_calls = 0;
  int working_set_calls = 0;
  uint64_t working_set_min = 0, working_set_max = 0;
  uint64_t aligned_alignment = 0;
  int heap_live = 0;
  uint64_t physical_live = 0;  // granted pages not yet freed
  int ranges_live = 0;
  uint64_t mapped_pages = 0;
  int aligned_live = 0;
  int locked_live = 0;
  void* last_range = nullptr;  // the most recent reserved range and pfn array
  void* last_heap = nullptr;
  int bad_calls = 0;  // calls that make no sense in the state they came in
  std::map<void*, uint64_t> alignments;

  bool all_given_back() const {
    return heap_live == 0 && physical_live == 0 && ranges_live == 0 && mapped_pages == 0 && aligned_live == 0 &&
           locked_live == 0;
  }
};

extern fake_memory_t fake;
extern const mem_platform_t fake_memory_table;
