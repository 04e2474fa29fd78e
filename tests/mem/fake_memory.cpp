#include "fake_memory.h"
#include <stdlib.h>
#include <string.h>
#include <new>
#include "platform/output.h"

fake_memory_t fake;

namespace {

const uint32_t NO_MEMORY = 8;
const uint8_t GARBAGE = 0xAB;

uint32_t fail(uint32_t code) {
  fake.last = code;
  return code;
}

void* take(uint64_t size, uint64_t alignment) {
  void* p = ::operator new((size_t)(size ? size : 1), std::align_val_t((size_t)alignment), std::nothrow);
  if (p) {
    memset(p, GARBAGE, (size_t)size);
    fake.alignments[p] = alignment;
  }
  return p;
}
void give(void* p) {
  auto it = fake.alignments.find(p);
  if (it == fake.alignments.end()) {
    fake.bad_calls++;
    return;
  }
  ::operator delete(p, std::align_val_t((size_t)it->second));
  fake.alignments.erase(it);
}

uint32_t fake_large_page_minimum() { return fake.large_page; }
void* fake_current_process() { return (void*)&fake; }
uint32_t fake_open_process_token(void*, uint32_t access, void** token) {
  if (access != MEM_TOKEN_ADJUST_AND_QUERY) fake.bad_calls++;
  *token = (void*)&fake.last;
  return 0;
}
uint32_t fake_lookup(uint64_t* id) {
  fake.privilege_calls++;
  if (fake.lookup_fails) return fail(1313);
  *id = 4;
  return 0;
}
uint32_t fake_adjust(void* token, uint64_t id, uint32_t attributes) {
  fake.privilege_calls++;
  if (token != (void*)&fake.last || id != 4 || attributes != MEM_PRIVILEGE_ENABLED) fake.bad_calls++;
  if (fake.adjust_rc) return fail(fake.adjust_rc);
  fake.last = fake.adjust_last_error;
  return 0;
}
uint64_t fake_system_page_size() { return fake.page; }
void* fake_heap_alloc(uint64_t bytes) {
  if (fake.heap_fails || bytes > ((uint64_t)1 << 40)) {
    fail(NO_MEMORY);
    return nullptr;
  }
  void* p = malloc((size_t)(bytes ? bytes : 1));
  if (p) fake.heap_live++;
  fake.last_heap = p;
  return p;
}
void fake_heap_free(void* p) {
  fake.heap_live--;
  free(p);
}
uint32_t fake_allocate_physical(void*, uint64_t* pages, uint64_t* pfns) {
  fake.physical_calls++;
  if (fake.allocate_rc) return fail(fake.allocate_rc);
  if (*pages > fake.grant_limit) *pages = fake.grant_limit;
  for (uint64_t i = 0; i < *pages; i++) pfns[i] = 1000 + i;
  fake.physical_live += *pages;
  return 0;
}
uint32_t fake_free_physical(void*, uint64_t* pages, uint64_t* pfns) {
  if (*pages > fake.physical_live || (*pages && pfns[0] != 1000)) fake.bad_calls++;
  fake.physical_live -= *pages;
  return 0;
}
void* fake_reserve_range(uint64_t size) {
  if (fake.reserve_fails || size > ((uint64_t)1 << 40)) {
    fail(NO_MEMORY);
    return nullptr;
  }
  void* p = take(size, fake.large_page ? fake.large_page : 4096);
  if (p) fake.ranges_live++;
  fake.last_range = p;
  return p;
}
uint32_t fake_release_range(void* va, uint64_t) {
  if (fake.mapped_pages) fake.bad_calls++;  // a range is released only once unmapped
  fake.ranges_live--;
  give(va);
  return 0;
}
uint32_t fake_map_pages(void*, uint64_t pages, uint64_t* pfns) {
  if (!pfns) {
    if (fake.mapped_pages != pages) fake.bad_calls++;
    fake.mapped_pages = 0;
    return 0;
  }
  if (pages > fake.physical_live) fake.bad_calls++;  // only granted pages can be mapped
  if (fake.map_rc) return fail(fake.map_rc);
  fake.mapped_pages = pages;
  return 0;
}
uint32_t fake_set_working_set(void*, uint64_t min, uint64_t max) {
  fake.working_set_calls++;
  fake.working_set_min = min;
  fake.working_set_max = max;
  return fake.working_set_rc ? fail(fake.working_set_rc) : 0;
}
void* fake_aligned_alloc(uint64_t size, uint64_t alignment) {
  fake.aligned_alignment = alignment;
  if (fake.aligned_fails || size > ((uint64_t)1 << 40)) {
    fail(NO_MEMORY);
    return nullptr;
  }
  void* p = take(size, alignment);
  if (p) fake.aligned_live++;
  return p;
}
void fake_aligned_free(void* p) {
  fake.aligned_live--;
  give(p);
}
uint32_t fake_lock(void*, uint64_t) {
  if (fake.lock_rc) return fail(fake.lock_rc);
  fake.locked_live++;
  return 0;
}
uint32_t fake_unlock(void*, uint64_t) {
  fake.locked_live--;
  return 0;
}
uint32_t fake_last_error() { return fake.last; }

}  // namespace

const mem_platform_t fake_memory_table = {
    fake_large_page_minimum,
    fake_current_process,
    fake_open_process_token,
    fake_lookup,
    fake_adjust,
    fake_system_page_size,
    fake_heap_alloc,
    fake_heap_free,
    fake_allocate_physical,
    fake_free_physical,
    fake_reserve_range,
    fake_release_range,
    fake_map_pages,
    fake_set_working_set,
    fake_aligned_alloc,
    fake_aligned_free,
    fake_lock,
    fake_unlock,
    fake_last_error,
};
