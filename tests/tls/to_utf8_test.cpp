#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "tls/tls.h"

namespace {

struct utf8_case {
  const char* what;
  std::vector<uint16_t> units;  // without the terminator
  std::string bytes;
};

// A 65,536-byte destination with guard bytes behind it that show a write past its end.
struct destination {
  std::vector<char> mem = std::vector<char>(TLS_NAME_UNITS + 16, '\x5A');
  char* p() { return mem.data(); }
  bool guard_intact() const {
    for (size_t i = TLS_NAME_UNITS; i < mem.size(); i++)
      if (mem[i] != '\x5A') return false;
    return true;
  }
};

uint64_t convert(destination& d, std::vector<uint16_t> units) {
  units.push_back(0);
  return to_utf8(d.p(), units.data());
}

TEST(to_utf8, converts_each_kind_of_unit) {
  const utf8_case cases[] = {
      {"empty", {}, ""},
      {"ascii", {'a', 'B', '~'}, "aB~"},
      {"last one-byte unit", {0x7F}, "\x7F"},
      {"two bytes", {0xE9}, "\xC3\xA9"},
      {"first two-byte unit", {0x80}, "\xC2\x80"},
      {"last two-byte unit", {0x7FF}, "\xDF\xBF"},
      {"first three-byte unit", {0x800}, "\xE0\xA0\x80"},
      {"euro sign", {0x20AC}, "\xE2\x82\xAC"},
      {"last unit", {0xFFFF}, "\xEF\xBF\xBF"},
      {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"highest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {"high surrogate then other unit", {0xD83D, 0x41}, "\xF0\x9F\x90\x80" "A"},
      {"lone low surrogate", {0xDE00}, ""},
      {"lone low surrogate inside", {'a', 0xDE00, 'b'}, "ab"},
      {"high surrogate at the end", {'a', 0xD83D}, "a"},
      {"mixed", {'x', 0xE9, 0x20AC, 0xD83D, 0xDE00, 'y'}, "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y"},
  };
  for (const utf8_case& c : cases) {
    destination d;
    uint64_t n = convert(d, c.units);
    EXPECT_EQ(n, c.bytes.size()) << c.what;
    EXPECT_EQ(std::string(d.p(), n), c.bytes) << c.what;
    EXPECT_EQ(d.p()[n], 0) << c.what;
  }
}

TEST(to_utf8, missing_destination_or_source_gives_0) {
  destination d;
  uint16_t src[] = {'a', 0};
  EXPECT_EQ(to_utf8(nullptr, src), 0u);
  EXPECT_EQ(to_utf8(d.p(), nullptr), 0u);
}

TEST(to_utf8, output_and_terminator_must_fit_65536_bytes) {
  struct bound_case {
    const char* what;
    size_t ascii;       // leading ASCII units
    uint16_t last[3];   // then these units (0-terminated list)
    uint64_t expected;  // 0: does not fit
  };
  const bound_case cases[] = {
      {"65,535 ASCII fit", 65535, {0}, 65535},
      {"65,536 ASCII do not", 65536, {0}, 0},
      {"two-byte unit ending at the last byte", 65533, {0xE9, 0}, 65535},
      {"two-byte unit one byte too long", 65534, {0xE9, 0}, 0},
      {"three-byte unit ending at the last byte", 65532, {0x20AC, 0}, 65535},
      {"three-byte unit one byte too long", 65533, {0x20AC, 0}, 0},
      {"pair ending at the last byte", 65531, {0xD83D, 0xDE00, 0}, 65535},
      {"pair one byte too long", 65532, {0xD83D, 0xDE00, 0}, 0},
  };
  for (const bound_case& c : cases) {
    std::vector<uint16_t> units(c.ascii, 'a');
    for (const uint16_t* u = c.last; *u; u++) units.push_back(*u);
    destination d;
    uint64_t n = convert(d, units);
    EXPECT_EQ(n, c.expected) << c.what;
    EXPECT_TRUE(d.guard_intact()) << c.what;
    // The text ends inside the buffer either way.
    EXPECT_NE(memchr(d.p(), 0, TLS_NAME_UNITS), nullptr) << c.what;
    if (c.expected) {
      EXPECT_EQ(d.p()[c.expected], 0) << c.what;
    }
  }
}

}  // namespace
