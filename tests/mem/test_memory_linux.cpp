// The Linux memory operations behind the RAM block: frame numbers that name no page file
// are refused, and, where huge pages are reserved, a page file can be granted, mapped,
// written, unmapped and freed.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "mem/mem_platform.h"

namespace {

uint64_t meminfo(const char* name) {
  FILE* f = fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t v = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, name, strlen(name)) == 0) v = strtoull(line + strlen(name), nullptr, 10);
  fclose(f);
  return v;
}

const mem_platform_t& os = mem_platform_default;

}  // namespace

TEST(LinuxMemory, LargePageMinimumIsTheHugePageSize) {
  EXPECT_EQ(os.large_page_minimum(), meminfo("Hugepagesize:") * 1024);
}

TEST(LinuxMemory, FrameNumbersOfNoPageFileAreRefused) {
  struct row {
    const char* name;
    std::vector<uint64_t> pfns;
  } rows[] = {
      {"zero", {0}},
      {"slot out of range", {(uint64_t)17 << 32}},
      {"no live file", {(uint64_t)1 << 32, ((uint64_t)1 << 32) + 1}},
      {"not from the first page", {((uint64_t)1 << 32) + 3}},
  };
  void* process = os.current_process();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint64_t> pfns = r.pfns;
    uint64_t pages = pfns.size();
    EXPECT_EQ(os.free_physical_pages(process, &pages, pfns.data()), (uint32_t)EINVAL);
    int probe = 0;
    EXPECT_EQ(os.map_physical_pages(&probe, pfns.size(), pfns.data()), (uint32_t)EINVAL);
  }
}

TEST(LinuxMemory, PrivilegeAdjustmentRefusesOtherPrivileges) {
  uint64_t id = 0;
  ASSERT_EQ(os.lookup_lock_memory_privilege(&id), 0u);
  void* token = nullptr;
  ASSERT_EQ(os.open_process_token(os.current_process(), MEM_TOKEN_ADJUST_AND_QUERY, &token), 0u);
  EXPECT_EQ(os.adjust_token_privilege(token, id + 1, MEM_PRIVILEGE_ENABLED), (uint32_t)EINVAL);
  EXPECT_EQ(os.adjust_token_privilege(token, id, MEM_PRIVILEGE_ENABLED), 0u);
}

TEST(LinuxMemory, AllocationGrantsNoMoreThanTheFreeHugePages) {
  uint64_t page = os.system_page_size();
  uint64_t huge = os.large_page_minimum();
  ASSERT_GT(page, 0u);
  if (huge == 0) GTEST_SKIP() << "no huge pages on this system";
  uint64_t free_pages = meminfo("HugePages_Free:") * (huge / page);
  uint64_t ask = free_pages + huge / page;  // one huge page more than there is
  std::vector<uint64_t> pfns(ask);
  uint64_t pages = ask;
  void* process = os.current_process();
  uint32_t rc = os.allocate_physical_pages(process, &pages, pfns.data());
  if (free_pages == 0) {
    EXPECT_EQ(rc, (uint32_t)ENOMEM);
    EXPECT_EQ(pages, 0u);
    GTEST_SKIP() << "no free huge pages (vm.nr_hugepages): only the refusal ran, not the map, write and free";
  }
  ASSERT_EQ(rc, 0u);
  ASSERT_EQ(pages, free_pages);
  uint64_t bytes = pages * page;
  uint8_t* va = (uint8_t*)os.reserve_range(bytes);
  ASSERT_NE(va, nullptr);
  EXPECT_EQ((uintptr_t)va % huge, 0u);
  ASSERT_EQ(os.map_physical_pages(va, pages, pfns.data()), 0u);
  EXPECT_EQ(va[0], 0);
  EXPECT_EQ(va[bytes - 1], 0);
  memset(va, 0x3C, (size_t)bytes);
  EXPECT_EQ(os.map_physical_pages(va, pages, nullptr), 0u);
  EXPECT_EQ(os.release_range(va, bytes), 0u);
  EXPECT_EQ(os.free_physical_pages(process, &pages, pfns.data()), 0u);
  EXPECT_EQ(pages, free_pages);
  uint64_t again = pages;
  EXPECT_EQ(os.free_physical_pages(process, &again, pfns.data()), (uint32_t)EINVAL) << "freed twice";
}
