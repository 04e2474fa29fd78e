// The decoder fed scripted bytes in chunks, the way the read loop feeds it: fragments are
// joined into one message, control frames between and after them are answered, and the
// outcome does not depend on where the receives cut the bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/ws/frames.h"
#include "ws/ws.h"

namespace {

struct outcome {
  std::vector<std::string> messages;  // in the order executed
  std::vector<std::string> pongs;     // payloads of the pongs owed, in order
  uint16_t close = 0;                 // status of the close reply owed
  int64_t end = 1;                    // 1: still open; else the result that ended it
  int acks = 0;
  bool unacknowledged = false;        // a message executed after the last acknowledgement
};

// Receives `bytes` in chunks of at most `chunk` into a buffer of room + 1 bytes (exactly, so
// that the address sanitizer sees any byte past it), keeping what the decoder asks to keep
// at the buffer's start and acknowledging used-up batches, as the read loop does. No socket: the replies are read from the object.
outcome feed(const bytes_t& bytes, size_t chunk, uint64_t room) {
  ws_t ws;
  ws.construct();
  ws.version = 13;
  ws.recv_room = room;
  std::vector<uint8_t> buf(room + 1);
  outcome o;
  auto take_replies = [&] {
    if (ws.pong_due) o.pongs.emplace_back((const char*)ws.pong, ws.pong_length);
    if (ws.close_due) o.close = ws.close_due;
    ws.pong_due = false;
    ws.close_due = 0;
  };
  uint64_t held = 0;
  size_t pos = 0;
  while (pos < bytes.size() && o.end == 1) {
    size_t n = bytes.size() - pos < chunk ? bytes.size() - pos : chunk;
    if (n > room - held) n = (size_t)(room - held);
    if (n == 0) {
      o.end = 0;  // the receive would get no room: the read loop ends as on a close
      break;
    }
    memcpy(buf.data() + held, bytes.data() + pos, n);
    pos += n;
    uint64_t total = held + n;
    uint8_t* start = buf.data();
    uint8_t* msg = nullptr;
    int64_t length = ws.decode(start, total, &msg);
    for (;;) {
      take_replies();
      if (ws.need_more) break;
      if (length <= 0) {
        o.end = length;
        break;
      }
      EXPECT_TRUE(msg >= start && (uint64_t)(msg - start) + (uint64_t)length <= total) << "message outside the bytes";
      EXPECT_EQ(0, msg[length]) << "message not terminated";
      o.messages.emplace_back((const char*)msg, (size_t)length);
      o.unacknowledged = true;
      if (!ws.more_follows) {
        o.acks++;
        o.unacknowledged = false;
        total = 0;
        break;
      }
      total -= (uint64_t)(msg + length - start);
      start = msg + length;
      length = ws.decode(start, total, &msg);
    }
    if (o.end != 1) break;
    if (ws.need_more) {
      EXPECT_LE((uint64_t)length, total);
      total = (uint64_t)length;
      // Control frames answered after the last message used the batch up.
      if (total == 0 && o.unacknowledged) {
        o.acks++;
        o.unacknowledged = false;
      }
      if (start > buf.data() && total != 0) memmove(buf.data(), start, total);
      held = total;
    } else {
      held = 0;
    }
  }
  ws.reset();
  return o;
}

bytes_t concat(std::initializer_list<bytes_t> parts) {
  bytes_t all;
  for (const bytes_t& p : parts) all = all + p;
  return all;
}

const uint8_t TEXT = 0x01, BINARY = 0x02, CONT = 0x00, FIN = 0x80, PING = 0x89, PONG = 0x8A, CLOSE = 0x88;

struct script {
  const char* what;
  bytes_t bytes;
  std::vector<std::string> messages;
  std::vector<std::string> pongs;
  uint16_t close;
  int64_t end;  // 1: open at the end
};

std::vector<script> scripts() {
  return {
      {"command over 2 fragments",
       concat({client_frame(TEXT, "touch"), client_frame(FIN | CONT, "move 3,4")}),
       {"touchmove 3,4"}, {}, 0, 1},
      {"command over 5 fragments, masked and not, one empty",
       concat({client_frame(TEXT, "sc"), client_frame(CONT, "roll", false), client_frame(CONT, ""),
               client_frame(CONT, " 0,"), client_frame(FIN | CONT, "40", false)}),
       {"scroll 0,40"}, {}, 0, 1},
      {"binary message in fragments",
       concat({client_frame(BINARY, "down"), client_frame(FIN | CONT, " L")}), {"down L"}, {}, 0, 1},
      {"ping and pong between fragments",
       concat({client_frame(TEXT, "zo"), client_frame(PING, "are you there"), client_frame(CONT, "om"),
               client_frame(PONG, "unasked"), client_frame(FIN | CONT, " 120")}),
       {"zoom 120"}, {"are you there"}, 0, 1},
      {"ping after a message",
       concat({client_frame(FIN | TEXT, "up L"), client_frame(PING, "")}), {"up L"}, {""}, 0, 1},
      {"ping alone", client_frame(PING, "keepalive 1"), {}, {"keepalive 1"}, 0, 1},
      {"unasked pong, then a command",
       concat({client_frame(PONG, "x"), client_frame(FIN | TEXT, "down R")}), {"down R"}, {}, 0, 1},
      {"fragmented, whole, fragmented",
       concat({client_frame(TEXT, "a"), client_frame(FIN | CONT, "b"), client_frame(FIN | TEXT, "cd"),
               client_frame(TEXT, "e"), client_frame(CONT, "f"), client_frame(FIN | CONT, "g")}),
       {"ab", "cd", "efg"}, {}, 0, 1},
      {"stray continuation", client_frame(FIN | CONT, "x"), {}, {}, 0, -2},
      {"new message inside a fragmented one",
       concat({client_frame(TEXT, "a"), client_frame(FIN | TEXT, "b")}), {}, {}, 0, -2},
      {"fragmented ping", client_frame(0x09, "p"), {}, {}, 0, -1},
      {"close between fragments",
       concat({client_frame(TEXT, "a"), client_frame(CLOSE, "\x03\xE8")}), {}, {}, 1000, -8},
      {"message of fragments larger than the buffer",
       concat({client_frame(TEXT, std::string(100, 'a')), client_frame(CONT, std::string(100, 'b')),
               client_frame(FIN | CONT, std::string(100, 'c'))}),
       {}, {}, 1009, -8},
      {"ping that no longer fits behind the gathered bytes",
       concat({client_frame(TEXT, std::string(120, 'a')), client_frame(CONT, std::string(120, 'b')),
               client_frame(PING, "eleven byte")}),
       {}, {}, 1009, -8},
      {"gathered message that fills the buffer exactly",
       concat({client_frame(TEXT, std::string(200, 'a')), client_frame(FIN | CONT, std::string(50, 'b'))}),
       {std::string(200, 'a') + std::string(50, 'b')}, {}, 0, 1},
  };
}

TEST(Fragments, JoinedAndAnsweredWhereverTheReceivesCut) {
  const uint64_t room = 256;
  for (const script& s : scripts()) {
    for (size_t chunk : {(size_t)1, (size_t)2, (size_t)3, (size_t)5, (size_t)7, (size_t)64, s.bytes.size()}) {
      SCOPED_TRACE(std::string(s.what) + ", chunks of " + std::to_string(chunk));
      outcome o = feed(s.bytes, chunk, room);
      EXPECT_EQ(s.messages, o.messages);
      EXPECT_EQ(s.close, o.close);
      EXPECT_EQ(s.end, o.end);
      if (s.end == 1) {
        EXPECT_EQ(s.pongs, o.pongs);
        EXPECT_FALSE(o.unacknowledged) << "a batch was used up without its acknowledgement";
        // One acknowledgement per batch: never more than messages, at least one when any ran.
        EXPECT_LE((size_t)o.acks, o.messages.size());
        EXPECT_EQ(!o.messages.empty(), o.acks > 0);
      }
    }
  }
}

TEST(Fragments, ABatchOfMessageAndControlFramesIsUsedUpAtOnce) {
  // Received whole: the pings and pongs behind the last message are answered before it is
  // handed out, so the batch ends with that message and costs one acknowledgement.
  bytes_t batch = concat({client_frame(FIN | TEXT, "down L"), client_frame(PING, "1"), client_frame(PONG, ""),
                          client_frame(FIN | TEXT, "up L"), client_frame(PING, "2"), client_frame(PING, "3")});
  outcome o = feed(batch, batch.size(), 4095);
  EXPECT_EQ((std::vector<std::string>{"down L", "up L"}), o.messages);
  EXPECT_EQ(1, o.acks);
  // Pings of one batch may share one answer: the last one's.
  ASSERT_FALSE(o.pongs.empty());
  EXPECT_EQ("3", o.pongs.back());
}

TEST(Fragments, AMessageInProgressDoesNotCarryOverToTheNextConnection) {
  ws_t ws;
  ws.construct();
  ws.version = 13;
  bytes_t first = client_frame(TEXT, "stale");
  first.push_back(0);
  uint8_t* msg = nullptr;
  ASSERT_EQ(5, ws.decode(first.data(), first.size() - 1, &msg));
  ASSERT_TRUE(ws.need_more);
  ASSERT_TRUE(ws.fragmented);
  // What the listener clears for a new connection.
  ws.need_more = ws.more_follows = ws.fragmented = false;
  bytes_t next = client_frame(FIN | TEXT, "fresh");
  next.push_back(0);
  ASSERT_EQ(5, ws.decode(next.data(), next.size() - 1, &msg));
  EXPECT_STREQ("fresh", (const char*)msg);
  ws.reset();
}

}  // namespace
