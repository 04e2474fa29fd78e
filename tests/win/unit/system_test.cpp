// System texts, the version probe, locale lower-casing, random bytes, interface
// addresses, thread sizes and the memory calls of the locked block.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "app/report.h"
#include "mem/mem_platform.h"
#include "platform/error_text.h"
#include "platform/locale.h"
#include "platform/netif.h"
#include "platform/output.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "platform/version.h"
#include "win_api.h"

namespace {

std::string captured;
void sink(int stream, const char* bytes, size_t n) {
  if (stream == OUT_STDOUT) captured.append(bytes, n);
}

TEST(WinSystem, ErrorTextIsTheSystemsOwnMessage) {
  wchar_t buf[512];
  const wchar_t* text = os_error_text(ERROR_FILE_NOT_FOUND, buf, 512);
  ASSERT_NE(text, nullptr);
  std::wstring t = text;
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t.substr(t.size() - 2), L"\r\n");
  EXPECT_EQ(os_error_text(0x20001234, buf, 512), nullptr) << "a code without a message";
  wchar_t tiny[8];
  ASSERT_NE(os_error_text(ERROR_FILE_NOT_FOUND, tiny, 8), nullptr);
  EXPECT_EQ(wcslen(tiny), 7u) << "a long text is cut to the buffer";
}

TEST(WinSystem, ReportShowsTheCallAndTheCaretLine) {
  wchar_t buf[512];
  std::wstring wtext = os_error_text(ERROR_ACCESS_DENIED, buf, 512);
  std::string text(wtext.begin(), wtext.end());  // the system's English text is ASCII
  captured.clear();
  out_set_sink(sink);
  EXPECT_EQ(report_error(ERROR_ACCESS_DENIED, L"CreateFileW(name)"), (uint32_t)ERROR_ACCESS_DENIED);
  EXPECT_EQ(report_error(0x20001234, nullptr), 0x20001234u);
  out_set_sink(nullptr);
  EXPECT_EQ(captured, "CreateFileW(name)\n   ^ERROR: 5, " + text + "   ^ERROR: 536875572, (null)");
}

TEST(WinSystem, VersionProbeCountsAnUnknownFutureAsLower) {
  EXPECT_TRUE(os_at_least_windows(6, 0));
  EXPECT_TRUE(os_at_least_windows(5, 1));
  EXPECT_FALSE(os_at_least_windows(99, 0));
}

TEST(WinSystem, LowerCasingInPlace) {
  wchar_t path[] = L"C:\\Program Files\\Microsoft Office\\WINWORD.EXE";
  os_wcs_lower(path, sizeof path / sizeof path[0]);
  EXPECT_STREQ(path, L"c:\\program files\\microsoft office\\winword.exe");
  wchar_t part[] = {L'A', L'B', L'C', L'D'};  // no terminator: exactly n characters change
  os_wcs_lower(part, 2);
  EXPECT_EQ(std::wstring(part, 4), L"abCD");
}

TEST(WinSystem, RandomBytesDifferFromDrawToDraw) {
  uint8_t a[32] = {0}, b[32] = {0}, zero[32] = {0};
  ASSERT_EQ(os_random(a, sizeof a), 0);
  ASSERT_EQ(os_random(b, sizeof b), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_NE(memcmp(a, zero, sizeof a), 0);
}

TEST(WinSystem, InterfaceAddressesLeaveOutLoopback) {
  uint32_t addrs[16];
  uint32_t count = 99;
  ASSERT_EQ(os_ipv4_addresses(addrs, 16, &count), 0);
  ASSERT_LE(count, 16u);
  for (uint32_t i = 0; i < count; i++) EXPECT_NE(((const uint8_t*)&addrs[i])[0], 127);
  EXPECT_EQ(os_ipv4_addresses(addrs, 0, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST(WinSystem, EngineThreadsReserveRoomForTheirWork) {
  uint64_t page = 0, granularity = 0;
  os_system_info(&page, &granularity);
  EXPECT_EQ(page, 4096u);
  EXPECT_EQ(granularity, 65536u);
  EXPECT_GE(os_engine_thread_stack(granularity), 256u * 1024);
}

// The privilege steps of the physical path: the token opens, the lock-memory privilege
// has an identifier, and enabling it is a call that succeeds, with the last error
// telling whether the account holds it.
TEST(WinSystem, LockMemoryPrivilegeStepsAnswer) {
  const mem_platform_t* os = &mem_platform_default;
  void* token = nullptr;
  ASSERT_EQ(os->open_process_token(os->current_process(), MEM_TOKEN_ADJUST_AND_QUERY, &token), 0u);
  ASSERT_NE(token, nullptr);
  uint64_t id = 0;
  ASSERT_EQ(os->lookup_lock_memory_privilege(&id), 0u);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(os->adjust_token_privilege(token, id, MEM_PRIVILEGE_ENABLED), 0u);
  uint32_t after = os->last_error();
  EXPECT_TRUE(after == 0 || after == ERROR_NOT_ALL_ASSIGNED) << after;
  CloseHandle(token);
}

TEST(WinSystem, AlignedBlockLocksAndUnlocks) {
  const mem_platform_t* os = &mem_platform_default;
  const uint64_t unit = 2 * 1024 * 1024;
  void* p = os->aligned_alloc(unit, unit);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % unit, 0u);
  os->set_working_set(os->current_process(), 16 * unit, 16 * unit);
  EXPECT_EQ(os->lock(p, unit), 0u);
  memset(p, 1, (size_t)unit);
  EXPECT_EQ(os->unlock(p, unit), 0u);
  os->aligned_free(p);
}

}  // namespace
