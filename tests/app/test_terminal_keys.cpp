// The terminal byte decoder: which bytes make which keys, and where it stops.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "terminal_keys.h"

namespace {

struct decoded_t {
  size_t used;
  std::vector<uint16_t> vks;
};

decoded_t decode(const std::string& bytes, bool at_end, uint32_t max = 64) {
  key_record_t recs[64];
  uint32_t got = 99;
  size_t used = terminal_keys_decode((const unsigned char*)bytes.data(), bytes.size(), at_end, recs,
                                     max, &got);
  decoded_t d{used, {}};
  for (uint32_t i = 0; i < got; i++) {
    EXPECT_EQ(recs[i].event_type, CONSOLE_KEY_EVENT);
    EXPECT_TRUE(recs[i].key_down);
    d.vks.push_back(recs[i].vk);
  }
  return d;
}

struct key_case {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> vks;
};

TEST(TerminalKeys, CompleteInput) {
  const uint16_t F = VK_F1;
  const key_case cases[] = {
      {"lone Esc", "\x1b", {VK_ESCAPE}},
      {"letters of both cases", "qQaZ", {'Q', 'Q', 'A', 'Z'}},
      {"digits, space, Enter, Tab, Backspace", "09 \r\n\t\x7f", {'0', '9', VK_SPACE, VK_RETURN, VK_RETURN, VK_TAB, VK_BACK}},
      {"Ctrl+letters", "\x01\x11\x1a", {'A', 'Q', 'Z'}},
      {"punctuation has no code", ";-", {VK_NONE, VK_NONE}},
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {VK_UP, VK_DOWN, VK_RIGHT, VK_LEFT}},
      {"arrows in application mode", "\x1bOA\x1bOD", {VK_UP, VK_LEFT}},
      {"Ctrl+arrow", "\x1b[1;5A", {VK_UP}},
      {"Home End", "\x1b[H\x1b[F\x1b[1~\x1b[4~", {VK_HOME, VK_END, VK_HOME, VK_END}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {VK_INSERT, VK_DELETE, VK_PRIOR, VK_NEXT}},
      {"F1..F4 as ESC O", "\x1bOP\x1bOQ\x1bOR\x1bOS", {F, F + 1, F + 2, F + 3}},
      {"F5..F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[24~", {F + 4, F + 5, F + 9, F + 11}},
      {"Shift+F2 ends in Q", "\x1b[1;2Q", {F + 1}},
      {"Linux console F1, F5", "\x1b[[A\x1b[[E", {F, F + 4}},
      {"Shift+Tab", "\x1b[Z", {VK_TAB}},
      {"keypad Enter", "\x1bOM", {VK_RETURN}},
      {"unknown sequences give nothing", "\x1b[200~x\x1b[99~\x1b[5n", {'X'}},
      {"mouse report gives nothing", "\x1b[<0;12;7M", {}},
      {"Alt+key", "\x1bq\x1b" "1", {'Q', '1'}},
      {"Alt+Esc", "\x1b\x1b", {VK_ESCAPE}},
      {"Alt+arrow", "\x1b\x1b[A", {VK_UP}},
      {"Esc between keys", "a\x1b", {'A', VK_ESCAPE}},
      {"mixed", "x\x1b[Aq\x1bOPz", {'X', VK_UP, 'Q', F, 'Z'}},
      {"multi-byte text is one key", "\xc3\xa9\xe2\x82\xac", {VK_NONE, VK_NONE}},
      {"control byte cuts a sequence short", "\x1b[1\x11", {'Q'}},
      {"unfinished sequence at the end is dropped", "a\x1b[1;5", {'A'}},
      {"unfinished ESC O is dropped", "\x1bO", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoded_t d = decode(c.bytes, true);
    EXPECT_EQ(d.vks, c.vks);
    EXPECT_EQ(d.used, c.bytes.size());
  }
}

struct partial_case {
  const char* name;
  std::string bytes;
  size_t used;
  std::vector<uint16_t> vks;
};

// Input that may go on: a trailing ESC or unfinished sequence is left for later.
TEST(TerminalKeys, InputThatMayContinue) {
  const partial_case cases[] = {
      {"lone ESC waits", "\x1b", 0, {}},
      {"ESC after keys waits", "ab\x1b", 2, {'A', 'B'}},
      {"ESC [ waits", "\x1b[", 0, {}},
      {"ESC [ with parameters waits", "q\x1b[1;2", 1, {'Q'}},
      {"ESC O waits", "\x1bO", 0, {}},
      {"ESC [ [ waits", "\x1b[[", 0, {}},
      {"complete input is all used", "\x1b[Aq", 4, {VK_UP, 'Q'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoded_t d = decode(c.bytes, false);
    EXPECT_EQ(d.used, c.used);
    EXPECT_EQ(d.vks, c.vks);
  }
}

TEST(TerminalKeys, StopsWhenRecordsAreFull) {
  decoded_t d = decode("ab\x1b[Acd", true, 3);
  EXPECT_EQ(d.vks, (std::vector<uint16_t>{'A', 'B', VK_UP}));
  EXPECT_EQ(d.used, 5u);
  d = decode("abc", true, 0);
  EXPECT_TRUE(d.vks.empty());
  EXPECT_EQ(d.used, 0u);
}

}  // namespace
