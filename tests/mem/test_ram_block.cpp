// The RAM block's choice of path, its failure handling and its release, driven through
// the fake memory platform; and one block from the real platform.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <functional>
#include <string>
#include "fake_memory.h"
#include "mem/ram_block.h"
#include "tests/support/output_capture.h"

namespace {

const uint64_t MiB = 1 << 20;

std::string hex16(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "0x%016zx", (size_t)(uintptr_t)p);
  return b;
}
std::string hex8(const void* p) {
  char b[32];
  snprintf(b, sizeof b, "0x%08zx", (size_t)(uintptr_t)p);
  return b;
}
std::string align_line(uint64_t mb, const void* p, bool locked) {
  char b[128];
  snprintf(b, sizeof b, ":: align %4u MB RAM at: %s %s\n", (unsigned)mb, hex16(p).c_str(), locked ? "[LOCKED]" : "");
  return b;
}

std::string replaced(std::string text, const std::string& name, const std::string& value) {
  for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
  return text;
}

bool all_bytes(const void* p, uint64_t n, uint8_t value) {
  const uint8_t* b = (const uint8_t*)p;
  for (uint64_t i = 0; i < n; i++)
    if (b[i] != value) return false;
  return true;
}

bool record_is_zero(const ram_block_t& r) {
  ram_block_t zero;
  memset(&zero, 0, sizeof zero);
  return memcmp(&r, &zero, sizeof r) == 0;
}

struct RamBlock : ::testing::Test {
  ram_block_t ram;
  void SetUp() override {
    fake = fake_memory_t();
    mem_platform_install(&fake_memory_table);
    memset(&ram, 0, sizeof ram);
    ram.verbose = true;
  }
  void TearDown() override {
    ram.reset();
    mem_platform_install(nullptr);
  }
};

}  // namespace

TEST_F(RamBlock, ProbeSetsTheFlagOnlyForReportedLargePages) {
  bool flag = true;
  fake.large_page = 0;
  EXPECT_EQ(large_page_minimum(&flag), 0x200000u);
  EXPECT_FALSE(flag);
  fake.large_page = 0x400000;
  EXPECT_EQ(large_page_minimum(&flag), 0x400000u);
  EXPECT_TRUE(flag);
  EXPECT_EQ(large_page_minimum(nullptr), 0x400000u);
}

TEST_F(RamBlock, WithoutLargePagesTheOrdinaryBlockIsTakenWithoutAskingForThePrivilege) {
  fake.large_page = 0;
  output_capture cap;
  ASSERT_EQ(ram.init(3), 0);
  EXPECT_EQ(fake.privilege_calls, 0);
  EXPECT_EQ(fake.physical_calls, 0);
  EXPECT_FALSE(ram.physical);
  EXPECT_TRUE(ram.locked);
  EXPECT_EQ(ram.unit, 2 * MiB);
  EXPECT_EQ(ram.size, 6 * MiB);
  EXPECT_EQ(fake.aligned_alignment, 2 * MiB);
  EXPECT_EQ(fake.working_set_min, 6 * MiB + 8 * 2 * MiB);
  EXPECT_EQ(fake.working_set_max, fake.working_set_min);
  EXPECT_EQ((uintptr_t)ram.p_block % (2 * MiB), 0u);
  EXPECT_TRUE(all_bytes(ram.p_block, ram.size, 0)) << "a locked block is zero-filled";
  EXPECT_EQ(cap.stderr_text(), ":: page size   2 MB  " + align_line(6, ram.p_block, true));

  EXPECT_EQ(ram.release(), 0);
  EXPECT_TRUE(fake.all_given_back());
  EXPECT_EQ(fake.bad_calls, 0);
}

TEST_F(RamBlock, WithoutThePrivilegeTheOrdinaryPathFollowsSilently) {
  struct row {
    const char* name;
    std::function<void()> set;
  } rows[] = {
      {"lookup fails", [] { fake.lookup_fails = true; }},
      {"adjustment fails", [] { fake.adjust_rc = 5; }},
      {"adjustment succeeds with a last error", [] { fake.adjust_last_error = 1300; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake = fake_memory_t();
    r.set();
    memset(&ram, 0, sizeof ram);
    ram.verbose = true;
    output_capture cap;
    ASSERT_EQ(ram.init(2), 0);
    EXPECT_GT(fake.privilege_calls, 0);
    EXPECT_EQ(fake.physical_calls, 0);
    EXPECT_FALSE(ram.physical);
    EXPECT_TRUE(ram.locked);
    EXPECT_EQ(cap.stderr_text(), ":: page size   2 MB  " + align_line(4, ram.p_block, true));
    EXPECT_EQ(cap.stderr_text().find("!!"), std::string::npos);
    EXPECT_EQ(ram.release(), 0);
    EXPECT_TRUE(fake.all_given_back());
  }
}

TEST_F(RamBlock, PhysicalBlockIsMappedAndGivenBackWhole) {
  for (bool verbose : {true, false}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    fake = fake_memory_t();
    memset(&ram, 0, sizeof ram);
    ram.verbose = verbose;
    output_capture cap;
    ASSERT_EQ(ram.init(2), 0);
    EXPECT_TRUE(ram.physical);
    EXPECT_FALSE(ram.locked);
    EXPECT_EQ(ram.p_block, fake.last_range);
    EXPECT_NE(ram.aPFNs, nullptr);
    EXPECT_EQ(ram.pages_requested, 4 * MiB / 4096);
    EXPECT_EQ(ram.pages_received, ram.pages_requested);
    EXPECT_EQ(ram.pfn_array_size, ram.pages_requested * 8);
    EXPECT_EQ(fake.mapped_pages, ram.pages_requested);
    EXPECT_EQ(fake.aligned_live, 0);
    EXPECT_EQ(fake.working_set_calls, 0);
    if (verbose)
      EXPECT_EQ(cap.stderr_text(), ":: AWE         4 MB physical RAM at: " + hex16(ram.p_block) + "\n:: page size   2 MB  ");
    else
      EXPECT_EQ(cap.stderr_text(), "");

    memset(ram.p_block, 0x5A, (size_t)ram.size);
    EXPECT_EQ(ram.release(), 0);
    EXPECT_EQ(ram.p_block, nullptr);
    EXPECT_EQ(ram.aPFNs, nullptr);
    EXPECT_TRUE(fake.all_given_back());
    EXPECT_EQ(fake.bad_calls, 0);
  }
}

TEST_F(RamBlock, FailedPhysicalPathIsReportedUndoneAndFollowedByTheOrdinaryPath) {
  // The report as the operator reads it; {range} and {heap} stand for the fake's addresses.
  const char* const head =
      "\n"
      "Memory to request for PFN array\t       8 KB\taPFNs [{heap}]\n"
      "Requested number of pages\t    1024\tRequested     4 MB\n";
  struct row {
    const char* name;
    std::function<void()> set;
    const char* report;
  } rows[] = {
      {"fewer pages granted", [] { fake.grant_limit = 512; },
       ":: AWE         2 MB physical RAM at: {range}\n{head}"
       "Received  number of pages\t     512\tReceived      2 MB\n"
       "AllocateUserPhysicalPages\t    [OK]\tpage size  4096 bytes\n"
       "MapUserPhysicalPages\t\t    [OK]\n"
       "\n!! Failed to allocate physical RAM, the feature will be disabled!\n   ^ERROR: 0, "},
      {"allocation fails", [] { fake.allocate_rc = 1450; },
       ":: AWE         4 MB physical RAM at: {range}\n{head}"
       "Received  number of pages\t    1024\tReceived      4 MB\n"
       "AllocateUserPhysicalPages\t[FAILED]\tpage size  4096 bytes\n"
       "MapUserPhysicalPages\t\t[FAILED]\n"
       "\n!! Failed to allocate physical RAM, the feature will be disabled!\n   ^ERROR: 1450, "},
      {"reservation fails", [] { fake.reserve_fails = true; },
       ":: AWE         4 MB physical RAM at: 0x0000000000000000\n{head}"
       "Received  number of pages\t    1024\tReceived      4 MB\n"
       "AllocateUserPhysicalPages\t    [OK]\tpage size  4096 bytes\n"
       "MapUserPhysicalPages\t\t[FAILED]\n"
       "\n!! Failed to allocate physical RAM, the feature will be disabled!\n   ^ERROR: 8, "},
      {"mapping fails", [] { fake.map_rc = 87; },
       ":: AWE         4 MB physical RAM at: {range}\n{head}"
       "Received  number of pages\t    1024\tReceived      4 MB\n"
       "AllocateUserPhysicalPages\t    [OK]\tpage size  4096 bytes\n"
       "MapUserPhysicalPages\t\t[FAILED]\n"
       "\n!! Failed to allocate physical RAM, the feature will be disabled!\n   ^ERROR: 87, "},
      {"no array memory", [] { fake.heap_fails = true; },
       ":: AWE         4 MB physical RAM at: 0x0000000000000000\n"
       "\n"
       "Memory to request for PFN array\t       8 KB\taPFNs [0x00000000]\n"
       "Requested number of pages\t    1024\tRequested     4 MB\n"
       "Received  number of pages\t    1024\tReceived      4 MB\n"
       "AllocateUserPhysicalPages\t[FAILED]\tpage size  4096 bytes\n"
       "MapUserPhysicalPages\t\t[FAILED]\n"
       "\n!! Failed to allocate physical RAM, the feature will be disabled!\n   ^ERROR: 8, "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake = fake_memory_t();
    r.set();
    memset(&ram, 0, sizeof ram);
    ram.verbose = true;
    output_capture cap;
    ASSERT_EQ(ram.init(2), 0);
    EXPECT_FALSE(ram.physical);
    EXPECT_TRUE(ram.locked);
    EXPECT_EQ(ram.aPFNs, nullptr);
    EXPECT_EQ(fake.aligned_live, 1);
    EXPECT_EQ(fake.heap_live, 0);
    EXPECT_EQ(fake.physical_live, 0u);
    EXPECT_EQ(fake.ranges_live, 0);
    EXPECT_EQ(fake.mapped_pages, 0u);
    EXPECT_EQ(fake.bad_calls, 0);

    std::string table = replaced(replaced(replaced(r.report, "{head}", head), "{range}", hex16(fake.last_range)),
                                 "{heap}", hex8(fake.last_heap));
    std::string text = cap.stderr_text();
    EXPECT_EQ(text.substr(0, table.size()), table);
    std::string tail = ":: page size   2 MB  " + align_line(4, ram.p_block, true);
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    EXPECT_EQ(ram.release(), 0);
    EXPECT_TRUE(fake.all_given_back());
  }
}

TEST_F(RamBlock, UnlockedBlockIsUsedAsTheAllocatorGaveIt) {
  fake.large_page = 0;
  fake.lock_rc = 1453;
  output_capture cap;
  ASSERT_EQ(ram.init(1), 0);
  EXPECT_FALSE(ram.locked);
  EXPECT_FALSE(ram.physical);
  EXPECT_TRUE(all_bytes(ram.p_block, ram.size, 0xAB)) << "an unlocked block is not zero-filled";
  EXPECT_EQ(cap.stderr_text(), ":: page size   2 MB  " + align_line(2, ram.p_block, false));
  EXPECT_EQ(ram.release(), 0);
  EXPECT_TRUE(fake.all_given_back()) << "an unlocked block is not unlocked";
}

TEST_F(RamBlock, WorkingSetFailureAloneDoesNotStopTheLock) {
  fake.large_page = 0;
  fake.working_set_rc = 1453;
  output_capture cap;
  ASSERT_EQ(ram.init(1), 0);
  EXPECT_TRUE(ram.locked);
  EXPECT_TRUE(all_bytes(ram.p_block, ram.size, 0));
}

TEST_F(RamBlock, FailedAllocationIsReportedAndLeavesNoBlock) {
  fake.large_page = 0;
  fake.aligned_fails = true;
  output_capture cap;
  EXPECT_EQ(ram.init(2), -1);
  EXPECT_EQ(ram.p_block, nullptr);
  EXPECT_FALSE(ram.locked);
  std::string expected = ":: page size   2 MB  " + align_line(4, nullptr, false) +
                         "!! _aligned_malloc() failed to allocate RAM!\n   ^ERROR: 8, ";
  EXPECT_EQ(cap.stderr_text().substr(0, expected.size()), expected);
  EXPECT_EQ(ram.release(), -1);
}

// Both paths: the ordinary block (no large pages) and the physical one.
struct RamBlockEitherPath : RamBlock, ::testing::WithParamInterface<uint32_t> {
  void SetUp() override {
    RamBlock::SetUp();
    fake.large_page = GetParam();
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, RamBlockEitherPath, ::testing::Values(0u, 0x200000u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return std::string(info.param ? "Physical" : "Ordinary");
                         });

TEST_P(RamBlockEitherPath, SizeBeyondAnyAddressFailsInsteadOfWrappingAround) {
  ram.verbose = false;
  output_capture cap;
  EXPECT_EQ(ram.init(UINT64_MAX / (2 * MiB) + 1), -1);
  EXPECT_EQ(ram.p_block, nullptr);
  EXPECT_TRUE(fake.all_given_back());
  EXPECT_NE(cap.stderr_text().find("!! _aligned_malloc() failed to allocate RAM!"), std::string::npos);
}

TEST_P(RamBlockEitherPath, ReleaseTwiceThenResetLeavesAnEmptyRecord) {
  output_capture cap;
  ASSERT_EQ(ram.init(1), 0);
  EXPECT_EQ(ram.physical, GetParam() != 0);
  EXPECT_EQ(ram.release(), 0);
  EXPECT_EQ(ram.release(), -1);
  EXPECT_TRUE(fake.all_given_back());
  EXPECT_EQ(ram.reset(), -1);
  EXPECT_TRUE(record_is_zero(ram));
}

TEST_P(RamBlockEitherPath, ResetGivesBackAHeldBlock) {
  ram.verbose = false;
  ASSERT_EQ(ram.init(2), 0);
  EXPECT_EQ(ram.reset(), 0);
  EXPECT_TRUE(record_is_zero(ram));
  EXPECT_TRUE(fake.all_given_back());
  EXPECT_EQ(fake.bad_calls, 0);
}

TEST(RamBlockOnThisSystem, SmallBlockIsAlignedToTheUnitAndReadsAsZero) {
  mem_platform_install(nullptr);
  ram_block_t ram;
  memset(&ram, 0, sizeof ram);
  output_capture cap;
  ASSERT_EQ(ram.init(1), 0) << cap.stderr_text();
  EXPECT_EQ(ram.unit, large_page_minimum(nullptr));
  EXPECT_EQ(ram.size, ram.unit);
  EXPECT_EQ((uintptr_t)ram.p_block % ram.unit, 0u);
  EXPECT_FALSE(ram.physical && ram.locked);
  if (ram.physical || ram.locked) {
    EXPECT_TRUE(all_bytes(ram.p_block, ram.size, 0));
  }
  memset(ram.p_block, 0x77, (size_t)ram.size);  // every byte is writable
  EXPECT_EQ(ram.release(), 0);
  EXPECT_EQ(ram.release(), -1);
}
