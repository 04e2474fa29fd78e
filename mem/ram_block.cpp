#include "mem/ram_block.h"
#include <string.h>
#include "app/report.h"
#include "mem/mem_platform.h"
#include "platform/output.h"

namespace {

// Products and sums that cannot be represented saturate, so that an impossible size
// makes the allocation fail instead of yielding a smaller block than the caller counts on.
uint64_t mul_sat(uint64_t a, uint64_t b) { return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b; }
uint64_t add_sat(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint32_t mb(uint64_t bytes) { return (uint32_t)(bytes >> 20); }
size_t address(const void* p) { return (size_t)(uintptr_t)p; }
const wchar_t* ok_text(bool ok) { return ok ? L"[OK]" : L"[FAILED]"; }

}  // namespace

uint32_t large_page_minimum(bool* flag) {
  if (flag) *flag = false;
  uint32_t minimum = mem_platform()->large_page_minimum();
  if (minimum == 0) return RAM_DEFAULT_UNIT;
  if (flag) *flag = true;
  return minimum;
}

int ram_block_t::enable_lock_memory_privilege(void* token) {
  const mem_platform_t* os = mem_platform();
  uint64_t id = 0;
  if (os->lookup_lock_memory_privilege(&id) != 0) return -1;
  return (int)os->adjust_token_privilege(token, id, MEM_PRIVILEGE_ENABLED);
}

void* ram_block_t::alloc_physical(uint64_t bytes) {
  const mem_platform_t* os = mem_platform();
  uint64_t page = os->system_page_size();
  pages_requested = pages_received = page ? bytes / page : 0;
  pfn_array_size = mul_sat(pages_requested, sizeof *aPFNs);
  aPFNs = (uint64_t*)os->heap_alloc(pfn_array_size);

  bool allocated = false;
  bool mapped = false;
  void* va = nullptr;
  if (aPFNs) {
    allocated = os->allocate_physical_pages(h_process, &pages_received, aPFNs) == 0;
    va = os->reserve_range(bytes);
    // Frame numbers the platform did not grant are never handed to the mapping.
    mapped = allocated && va && os->map_physical_pages(va, pages_received, aPFNs) == 0;
  }

  if (!(allocated && mapped) || verbose)
    out_fwprintf(OUT_STDERR, L":: AWE %9u MB physical RAM at: 0x%016" FMT_I L"x\n",
                 mb(mul_sat(page, pages_received)), address(va));
  if (allocated && mapped && pages_received >= pages_requested) return va;

  out_fwprintf(OUT_STDERR, L"\n");
  out_fwprintf(OUT_STDERR, L"Memory to request for PFN array\t%8" FMT_I L"u KB\taPFNs [0x%08" FMT_I L"x]\n",
               (size_t)(pfn_array_size >> 10), address(aPFNs));
  out_fwprintf(OUT_STDERR, L"Requested number of pages\t%8" FMT_I L"u\tRequested %5u MB\n",
               (size_t)pages_requested, mb(mul_sat(pages_requested, page)));
  out_fwprintf(OUT_STDERR, L"Received  number of pages\t%8" FMT_I L"u\tReceived  %5u MB\n",
               (size_t)pages_received, mb(mul_sat(pages_received, page)));
  out_fwprintf(OUT_STDERR, L"AllocateUserPhysicalPages\t%8ls\tpage size %5u bytes\n", ok_text(allocated),
               (uint32_t)page);
  out_fwprintf(OUT_STDERR, L"MapUserPhysicalPages\t\t%8ls\n", ok_text(mapped));

  if (va) {
    if (mapped) os->map_physical_pages(va, pages_received, nullptr);
    os->release_range(va, bytes);
  }
  if (aPFNs) {
    // Only pages that were granted are given back.
    if (allocated) os->free_physical_pages(h_process, &pages_received, aPFNs);
    os->heap_free(aPFNs);
  }
  aPFNs = nullptr;
  return nullptr;
}

int ram_block_t::init(uint64_t n) {
  const mem_platform_t* os = mem_platform();
  count = n;
  unit = large_page_minimum(&physical);
  size = mul_sat(unit, count);

  h_process = os->current_process();
  os->open_process_token(h_process, MEM_TOKEN_ADJUST_AND_QUERY, &h_token);  // a failure shows below

  if (physical) {
    // The adjustment can succeed for an account that does not hold the privilege; the
    // last error tells. Either way the ordinary path follows without a message.
    physical = enable_lock_memory_privilege(h_token) == 0;
    if (os->last_error() != 0) physical = false;
  }
  if (physical) {
    p_block = alloc_physical(size);
    if (!p_block) {
      physical = false;
      if (verbose) out_fwprintf(OUT_STDERR, L"\n");
      report_error_stderr(os->last_error(), L"!! Failed to allocate physical RAM, the feature will be disabled!");
    }
  }
  if (verbose) out_fwprintf(OUT_STDERR, L":: page size %3u MB  ", mb(unit));

  if (!physical) {
    uint64_t resident = add_sat(size, mul_sat(8, unit));
    os->set_working_set(h_process, resident, resident);  // a failure shows as a failed lock
    p_block = os->aligned_alloc(size, unit);
    locked = p_block && os->lock(p_block, size) == 0;
    if (verbose)
      out_fwprintf(OUT_STDERR, L":: align %4u MB RAM at: 0x%016" FMT_I L"x %ls\n", mb(size), address(p_block),
                   locked ? L"[LOCKED]" : L"");
    if (locked) memset(p_block, 0, (size_t)size);
  }

  if (p_block) return 0;
  report_error_stderr(os->last_error(), L"!! _aligned_malloc() failed to allocate RAM!");
  return -1;
}

int ram_block_t::release() {
  if (!p_block) return -1;
  const mem_platform_t* os = mem_platform();
  size = mul_sat(unit, count);
  if (physical || locked) {
    memset(p_block, 0, (size_t)size);
    if (physical) {
      os->map_physical_pages(p_block, pages_received, nullptr);
      os->release_range(p_block, size);
      os->free_physical_pages(h_process, &pages_received, aPFNs);
      os->heap_free(aPFNs);
      aPFNs = nullptr;
      p_block = nullptr;
      return 0;
    }
    os->unlock(p_block, size);
  }
  os->aligned_free(p_block);
  p_block = nullptr;
  return 0;
}

int ram_block_t::reset() {
  int rc = release();
  memset(this, 0, sizeof *this);
  return rc;
}
