// Console output on Windows: the runtime's format rules, whole calls, the caller's last
// error left alone, and text that follows a redirected stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string>
#include "platform/output.h"
#include "platform/types.h"
#include "win_api.h"

namespace {

std::string captured;
void sink(int stream, const char* bytes, size_t n) {
  captured += std::to_string(stream) + ":";
  captured.append(bytes, n);
  captured += "|";
}

struct capture_t {
  capture_t() {
    captured.clear();
    out_set_sink(sink);
  }
  ~capture_t() { out_set_sink(nullptr); }
};

TEST(WinOutput, WideFormatsFollowTheWindowsRuntime) {
  capture_t cap;
  out_wprintf(L"[%ls|%s|" FMT_HS L"|%u|%i|%02u]", L"wide", L"also wide", "narrow", 7u, -3, 4u);
  out_wprintf(L"[" FMT_IU L"|" FMT_IX L"|%016" FMT_I L"x|%llu]", (size_t)12345678901ull, (size_t)0xabcull,
              (size_t)0x1234ull, 18446744073709551615ull);
  out_fwprintf(OUT_STDERR, L"%8ls.", L"[OK]");
  EXPECT_EQ(captured,
            "1:[wide|also wide|narrow|7|-3|04]|"
            "1:[12345678901|abc|0000000000001234|18446744073709551615]|"
            "2:    [OK].|");
}

TEST(WinOutput, NarrowFormatsAndBoundedFormatting) {
  capture_t cap;
  out_printf("[%s|%zu|" FMT_A_IU "|%lld]", "x", (size_t)5, (size_t)6, -7ll);
  EXPECT_EQ(captured, "1:[x|5|6|-7]|");
  char buf[8];
  EXPECT_EQ(out_snprintf(buf, sizeof buf, "%s", "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(out_snprintf(buf, sizeof buf, "%s", "12345678"), -1);
}

TEST(WinOutput, LongTextArrivesWholeInOneWrite) {
  capture_t cap;
  std::wstring long_text(5000, L'x');
  out_wprintf(L"<%ls>", long_text.c_str());
  EXPECT_EQ(captured, "1:<" + std::string(5000, 'x') + ">|");
}

TEST(WinOutput, CharactersTheLocaleCannotShowBecomeQuestionMarks) {
  capture_t cap;
  out_wprintf(L"a%lcb", (wchar_t)0x263A);
  EXPECT_EQ(captured, "1:a?b|");
}

TEST(WinOutput, PrintingKeepsTheLastError) {
  capture_t cap;
  os_set_last_error(1234);
  out_wprintf(L"x");
  out_printf("y");
  EXPECT_EQ(os_last_error(), 1234u);
}

// The stream reopened on a file takes every later line, there at once.
TEST(WinOutput, ReopenedStreamReceivesTheTextImmediately) {
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"sho", 0, path), 0u);
  fflush(stderr);
  int saved = _dup(_fileno(stderr));
  ASSERT_GE(saved, 0);
  ASSERT_NE(_wfreopen(path, L"w", stderr), nullptr);
  out_fwprintf(OUT_STDERR, L":: page size %3u MB  ", 2u);
  out_fwprintf(OUT_STDERR, L"line\n");
  // Read while the stream is still open: nothing may wait in a buffer.
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  char got[64] = {0};
  DWORD n = 0;
  if (f != INVALID_HANDLE_VALUE) {
    ReadFile(f, got, sizeof got - 1, &n, nullptr);
    CloseHandle(f);
  }
  _dup2(saved, _fileno(stderr));
  _close(saved);
  DeleteFileW(path);
  EXPECT_EQ(std::string(got, n), ":: page size   2 MB  line\n");
}

}  // namespace
