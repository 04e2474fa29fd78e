#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ws/ws.h"

namespace {

// Each row is a run of messages from the state after a handshake; each message's
// result is checked, then the type that stays.
struct run {
  const char* what;
  std::vector<std::string> messages;
  std::vector<int32_t> results;
  int32_t msg_type_after;
};

const run runs[] = {
    {"ascii", {"OK\r\n", "scroll 0,40"}, {1, 1}, 1},
    {"empty message", {""}, {1}, 1},
    {"two-, three- and four-byte sequences", {"h\xC3\xA9", "\xE2\x82\xAC", "\xF3\xA0\x80\x81"}, {1, 1, 1}, 1},
    {"sequence split over two messages", {"\xC3", "\xA9"}, {1, 1}, 1},
    {"lead byte, then ascii in the next message", {"\xC3", "A"}, {1, 2}, 2},
    {"lead byte cut by ascii", {"\xC3" "A", "OK"}, {2, 2}, 2},
    {"continuation without lead", {"a\x80", "OK"}, {2, 2}, 2},
    {"0xC0 is invalid", {"\xC0\x80", "OK"}, {2, 2}, 2},
    {"0xE0 is invalid", {"\xE0\xA0\x80"}, {2}, 2},
    {"0xF0 is invalid", {"\xF0\x90\x80\x80"}, {2}, 2},
    {"0xD8 is invalid", {"\xD8\x80"}, {2}, 2},
    {"0xDF is invalid", {"\xDF\xBF"}, {2}, 2},
    {"0xC1 counts as valid", {"\xC1\x81"}, {1}, 1},
    {"0xF5 counts as valid", {"\xF5\x80\x80\x80"}, {1}, 1},
    {"0xF7 counts as valid", {"\xF7\xBF\xBF\xBF"}, {1}, 1},
    {"0xF8 first: binary for that message only", {"\xF8", "OK"}, {2, 1}, 1},
    {"0xF8 later: binary for good", {"a\xF8", "OK"}, {2, 2}, 2},
    {"up to three leading continuation bytes: that message only", {"\x80\x80\x80", "OK"}, {2, 1}, 1},
    {"a fourth leading continuation byte: for good", {"\x80\x80\x80\x80", "OK"}, {2, 2}, 2},
    {"0xFF alone at the start", {"\xFF", "OK"}, {2, 1}, 1},
    {"0x00 0xFF at the start", {std::string("\x00\xFF", 2), "OK"}, {2, 1}, 1},
    {"0xFF alone inside a sequence", {"\xC3", "\xFF", "OK"}, {1, 2, 2}, 2},
    {"0xFF in a longer message", {"a\xFF"}, {2}, 2},
};

TEST(Utf8Check, RunsOfMessages) {
  for (const run& r : runs) {
    SCOPED_TRACE(r.what);
    ws_t ws;
    ws.construct();
    ASSERT_EQ(r.messages.size(), r.results.size());
    for (size_t i = 0; i < r.messages.size(); ++i)
      EXPECT_EQ(r.results[i], ws.utf8_check((const uint8_t*)r.messages[i].data(), r.messages[i].size()))
          << "message " << i;
    EXPECT_EQ(r.msg_type_after, ws.msg_type);
    ws.reset();
  }
}

TEST(Utf8Check, ForcedTypeWinsAndSticks) {
  ws_t ws;
  ws.construct();
  ws.forced_type = 2;
  EXPECT_EQ(2, ws.utf8_check((const uint8_t*)"OK", 2));
  EXPECT_EQ(2, ws.msg_type);
  ws.forced_type = 0;
  EXPECT_EQ(2, ws.utf8_check((const uint8_t*)"OK", 2));
  ws.reset();
}

}  // namespace
