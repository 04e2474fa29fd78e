#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/ws/frames.h"
#include "tests/ws/ws_fixture.h"

namespace {

const std::string close_reply("\x88\x02\x03\xE8", 4);
const std::string too_big_reply("\x88\x02\x03\xF1", 4);

using Decrypt = WsOnLoopback;

struct decode_row {
  const char* what;
  uint32_t version;
  bytes_t frame;
  int64_t result;
  std::string payload;  // when result > 0 (draft 76: without the terminator)
  bool need_more;
  bool more_follows;
  uint32_t version_after;
  std::string reply;  // what goes on the wire
};

std::vector<decode_row> decode_rows() {
  const std::string hello = "Hello";
  const std::string p125(125, 'a'), p126(126, 'b'), p300(300, 'c');
  const bytes_t huge_unmasked = {0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
  const bytes_t huge_masked = {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x37, 0xFA, 0x21, 0x3D, 9};
  const bytes_t half_range = {0x81, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x37, 0xFA, 0x21, 0x3D, 'x'};
  return {
      {"masked text", 13, client_frame(0x81, hello), 5, hello, false, false, 13, ""},
      {"unmasked text", 13, client_frame(0x81, hello, false), 5, hello, false, false, 13, ""},
      {"binary, 125 bytes", 13, client_frame(0x82, p125), 125, p125, false, false, 13, ""},
      {"126 bytes, 16-bit length", 13, client_frame(0x81, p126), 126, p126, false, false, 13, ""},
      {"300 bytes, 64-bit length", 13, client_frame(0x81, p300, true, 64), 300, p300, false, false, 13, ""},
      {"short text in the 16-bit form", 13, client_frame(0x81, hello, true, 16), 5, hello, false, false, 13, ""},
      {"later version number", 14, client_frame(0x81, hello), 5, hello, false, false, 14, ""},
      {"empty text", 13, client_frame(0x81, ""), 0, "", false, false, 13, ""},
      // A ping is answered with its payload and a pong ignored; neither leaves bytes to keep.
      {"ping", 13, client_frame(0x89, "hi"), 0, "", true, false, 13, std::string("\x8A\x02hi", 4)},
      {"unmasked empty ping", 13, client_frame(0x89, "", false), 0, "", true, false, 13, std::string("\x8A\x00", 2)},
      {"pong", 13, client_frame(0x8A, ""), 0, "", true, false, 13, ""},
      {"ping without FIN", 13, client_frame(0x09, "hi"), -1, "", false, false, 13, ""},
      {"ping of 126 bytes", 13, client_frame(0x89, p126), -1, "", false, false, 13, ""},
      {"reserved control opcode", 13, client_frame(0x8B, ""), 0, "", false, false, 13, ""},
      {"message then ping", 13, client_frame(0x81, hello) + client_frame(0x89, "p"), 5, hello, false, false, 13,
       std::string("\x8A\x01p", 3)},
      {"reserved opcode", 13, client_frame(0x83, hello), 0, "", false, false, 13, ""},
      {"close without FIN", 13, client_frame(0x08, "\x03\xE8"), 0, "", false, false, 13, ""},
      {"RSV1", 13, client_frame(0xC1, hello), -1, "", false, false, 13, ""},
      {"RSV2", 13, client_frame(0xA1, hello), -1, "", false, false, 13, ""},
      {"RSV3", 13, client_frame(0x91, hello), -1, "", false, false, 13, ""},
      {"close with RSV1", 13, client_frame(0x98, ""), -1, "", false, false, 13, ""},
      {"stray continuation", 13, client_frame(0x80, hello), -2, "", false, false, 13, ""},
      {"stray continuation without FIN", 13, client_frame(0x00, hello), -2, "", false, false, 13, ""},
      {"close with status", 13, client_frame(0x88, "\x03\xE8"), -8, "", false, false, 0, close_reply},
      {"close, first byte only", 13, {0x88}, -8, "", false, false, 0, close_reply},
      {"nothing available", 13, {}, -8, "", false, false, 0, close_reply},
      {"length near 2^64, unmasked", 13, huge_unmasked, 13, "", true, false, 13, ""},
      {"length 2^64 - 1, masked", 13, huge_masked, 15, "", true, false, 13, ""},
      {"length 2^63", 13, half_range, 15, "", true, false, 13, ""},
      {"never upgraded", 0, client_frame(0x81, hello), -8, "", false, false, 0, ""},
      {"draft message", 8, as_bytes(std::string("\x00" "down L\xFF", 8)), 7, "down L", false, false, 8, ""},
      {"draft message, other old version", 5, as_bytes(std::string("\x00" "up L\xFF", 6)), 5, "up L", false, false,
       5, ""},
      {"draft empty message", 8, as_bytes(std::string("\x00\xFF", 2)), -8, "", false, false, 0, ""},
      {"draft opening byte alone waits", 8, {0x00}, 1, "", true, false, 8, ""},
      {"draft nothing available", 8, {}, -8, "", false, false, 0, ""},
      {"draft bad first byte", 8, as_bytes("\x01" "abc\xFF"), -1, "", false, false, 8, ""},
      {"draft without end", 8, as_bytes(std::string("\x00" "abc", 4)), 4, "", true, false, 8, ""},
      {"draft message with more behind", 8, as_bytes(std::string("\x00" "ab\xFF\x00", 5)), 3, "ab", false, true, 8,
       ""},
  };
}

TEST_F(Decrypt, FrameTable) {
  for (const decode_row& r : decode_rows()) {
    SCOPED_TRACE(r.what);
    ws.version = r.version;
    ws.need_more = ws.more_follows = ws.fragmented = false;
    // One spare byte for the terminator written after a payload that ends the bytes.
    bytes_t buf = r.frame;
    buf.push_back(0xEE);
    uint8_t* msg = reinterpret_cast<uint8_t*>(&msg);
    int64_t got = ws.decrypt(buf.data(), r.frame.size(), &msg);
    EXPECT_EQ(r.result, got);
    EXPECT_EQ(r.need_more, ws.need_more);
    EXPECT_EQ(r.more_follows, ws.more_follows);
    EXPECT_EQ(r.version_after, ws.version.load());
    if (r.need_more && got > 0) {
      EXPECT_EQ(0, memcmp(r.frame.data(), buf.data(), (size_t)got)) << "incomplete frame changed";
    } else if (got > 0) {
      ASSERT_NE(nullptr, msg);
      EXPECT_EQ(r.payload, std::string((const char*)msg, r.payload.size()));
      EXPECT_EQ(0, msg[r.payload.size()]) << "message not terminated";
    }
    EXPECT_EQ(r.reply, wire());
  }
}

TEST_F(Decrypt, FrameCutAfterEveryByteStaysIncompleteAndIntact) {
  const bytes_t frames[] = {
      client_frame(0x81, "Hello"),
      client_frame(0x81, "Hello", false),
      client_frame(0x82, std::string(200, 'z')),
      client_frame(0x81, "move 1,2", true, 64),
  };
  for (const bytes_t& f : frames) {
    SCOPED_TRACE(f.size());
    ws.version = 13;
    // Growing like the read loop's buffer: same frame start, more bytes each time.
    bytes_t buf = f;
    buf.push_back(0xEE);
    for (size_t k = 1; k < f.size(); ++k) {
      bytes_t part(f.begin(), f.begin() + (long)k);  // exactly k bytes: nothing may go past them
      uint8_t* msg = nullptr;
      ASSERT_EQ((int64_t)k, ws.decrypt(part.data(), k, &msg)) << "cut after " << k;
      ASSERT_TRUE(ws.need_more);
      ASSERT_EQ(0, memcmp(f.data(), part.data(), k));
    }
    uint8_t* msg = nullptr;
    int64_t n = ws.decrypt(buf.data(), f.size(), &msg);
    EXPECT_FALSE(ws.need_more);
    EXPECT_GT(n, 0);
    EXPECT_EQ(0, msg[n]);
  }

  // A draft frame waits for its rest wherever it is cut, even right after its opening byte.
  const std::string draft("\x00" "down L\xFF", 8);
  ws.version = 8;
  for (size_t k = 1; k < draft.size(); ++k) {
    bytes_t part(draft.begin(), draft.begin() + (long)k);
    uint8_t* msg = nullptr;
    ASSERT_EQ((int64_t)k, ws.decrypt(part.data(), k, &msg)) << "cut after " << k;
    ASSERT_TRUE(ws.need_more);
    ASSERT_EQ(0, memcmp(draft.data(), part.data(), k));
  }
}

TEST_F(Decrypt, FramesInOneBufferAreHandedOutInTurn) {
  // Masked and unmasked, the last one cut short: the terminator written after each message
  // stands on the next frame's first byte and is put back before that frame is read.
  const bytes_t first = client_frame(0x81, "down L");
  const bytes_t second = client_frame(0x81, "up L", false);
  const bytes_t third = client_frame(0x81, "scroll 0,40");
  const size_t cut = 5;
  bytes_t buf = first + second + bytes_t(third.begin(), third.begin() + (long)cut);
  const bytes_t original = buf;
  buf.push_back(0xEE);
  ws.version = 13;

  uint8_t* start = buf.data();
  uint64_t total = original.size();
  uint8_t* msg = nullptr;
  struct step {
    int64_t result;
    const char* text;
    bool more;
  } steps[] = {{6, "down L", true}, {4, "up L", true}};
  for (const step& s : steps) {
    SCOPED_TRACE(s.text);
    ASSERT_EQ(s.result, ws.decrypt(start, total, &msg));
    EXPECT_STREQ(s.text, (const char*)msg);
    EXPECT_EQ(s.more, ws.more_follows);
    EXPECT_FALSE(ws.need_more);
    total -= (uint64_t)(msg + s.result - start);
    start = msg + s.result;
  }
  ASSERT_EQ(cut, total);
  EXPECT_EQ((int64_t)cut, ws.decrypt(start, total, &msg));
  EXPECT_TRUE(ws.need_more);
  EXPECT_FALSE(ws.more_follows);
  EXPECT_EQ(0, memcmp(third.data(), start, cut)) << "kept bytes of the cut frame differ";

  // Draft 76: the next message begins right after the terminator.
  const std::string two("\x00" "down L\xFF\x00" "up L\xFF", 14);
  bytes_t d(two.begin(), two.end());
  ws.version = 8;
  ASSERT_EQ(7, ws.decrypt(d.data(), d.size(), &msg));
  EXPECT_STREQ("down L", (const char*)msg);
  EXPECT_TRUE(ws.more_follows);
  uint8_t* next = msg + 7;
  ASSERT_EQ(5, ws.decrypt(next, d.size() - (uint64_t)(next - d.data()), &msg));
  EXPECT_STREQ("up L", (const char*)msg);
  EXPECT_FALSE(ws.more_follows);
}

bytes_t first_bytes(const bytes_t& b, size_t k) { return bytes_t(b.begin(), b.begin() + (long)k); }

TEST_F(Decrypt, MessageTooLargeForTheBufferIsRefusedWith1009) {
  // 64 bytes from a frame start: a 70-byte message cannot be held, whether it comes in one
  // frame or gathers from fragments, and this is known from the first header that says
  // so; a 58-byte message (6 header bytes) fits exactly.
  struct row {
    const char* what;
    bytes_t bytes;
    int64_t result;
  } rows[] = {
      {"one frame", first_bytes(client_frame(0x81, std::string(70, 'a')), 20), -8},
      {"fragments", client_frame(0x01, std::string(40, 'a')) + first_bytes(client_frame(0x80, std::string(30, 'b')), 6),
       -8},
      {"exactly fits", client_frame(0x81, std::string(58, 'c')), 58},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ws.version = 13;
    ws.need_more = ws.more_follows = ws.fragmented = false;
    ws.recv_room = 64;
    bytes_t buf = r.bytes;
    buf.resize(65);
    uint8_t* msg = nullptr;
    EXPECT_EQ(r.result, ws.decrypt(buf.data(), r.bytes.size(), &msg));
    EXPECT_EQ(r.result < 0 ? too_big_reply : "", wire());
    EXPECT_EQ(r.result < 0 ? 0u : 13u, ws.version.load());
  }
}

// The final reset gives back what the connection held: its send lock and its hash state.
TEST(WsObject, FinalResetReleasesTheLockAndTheHash) {
  ws_t w;
  w.construct();
  ASSERT_EQ(0u, w.crypt.init(N_CRYPT_SHA1));
  w.is_connected = true;
  w.reset();
  EXPECT_FALSE(w.is_connected.load());
  EXPECT_FALSE(w.send_lock.valid);
  EXPECT_EQ(nullptr, w.send_lock.handle);
  EXPECT_EQ(nullptr, w.crypt.txt_hashes);
  EXPECT_EQ(N_CRYPT_ALG_RESET, w.crypt.alg_id);
}

}  // namespace
