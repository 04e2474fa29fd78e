#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/output_capture.h"
#include "tests/ws/frames.h"
#include "tests/ws/ws_fixture.h"

namespace {

const uint8_t ack[] = "OK\r\n";
const uint64_t ack_size = sizeof ack - 1;

struct SendMsg : WsOnLoopback {
  std::vector<uint8_t> send_buffer = std::vector<uint8_t>(4096, 0xEE);
  void SetUp() override {
    WsOnLoopback::SetUp();
    ws.send_buf = send_buffer.data();
    ws.send_size = send_buffer.size();
    ws.is_connected = true;
  }
};

TEST_F(SendMsg, AcknowledgementIsSixBytesInEachFraming) {
  struct row {
    uint32_t version;
    std::string wire;
  } rows[] = {
      {13, std::string("\x81\x04OK\r\n", 6)},
      {8, std::string("\x00OK\r\n\xFF", 6)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.version);
    ws.version = r.version;
    EXPECT_EQ(6, ws.send_msg(ack, ack_size));
    EXPECT_EQ(r.wire, wire());
    // twice: the lock was given back
    EXPECT_EQ(6, ws.send_msg(ack, ack_size));
    EXPECT_EQ(r.wire, wire());
  }
}

TEST_F(SendMsg, RefusedWhenNotLiveOrClosed) {
  ws.version = 13;
  ws.is_connected = false;
  EXPECT_EQ(-1, ws.send_msg(ack, ack_size));
  ws.is_connected = true;
  ws.send_buf = nullptr;
  EXPECT_EQ(-1, ws.send_msg(ack, ack_size));
  ws.send_buf = send_buffer.data();
  EXPECT_EQ(-1, ws.send_msg(nullptr, ack_size));
  EXPECT_EQ("", wire());

  // A close frame from the peer: the reply goes out, later messages do not.
  bytes_t close_frame = client_frame(0x88, "\x03\xE8");
  close_frame.push_back(0);
  uint8_t* msg = nullptr;
  ASSERT_EQ(-8, ws.decrypt(close_frame.data(), close_frame.size() - 1, &msg));
  EXPECT_EQ(-1, ws.send_msg(ack, ack_size));
  EXPECT_EQ(std::string("\x88\x02\x03\xE8", 4), wire());

  // The next connection on the same object is not held up by the earlier refusals.
  ws.version = 13;
  EXPECT_EQ(6, ws.send_msg(ack, ack_size));
  EXPECT_EQ(std::string("\x81\x04OK\r\n", 6), wire());
}

TEST_F(SendMsg, MessageAlreadyInSendBufferStaysInPlace) {
  ws.version = 13;
  for (uint64_t at : {10u, 13u, 16u}) {
    SCOPED_TRACE(at);
    memcpy(send_buffer.data() + at, "up R", 4);
    EXPECT_EQ(6, ws.send_msg(send_buffer.data() + at, 4));
    EXPECT_EQ(std::string("\x81\x04up R", 6), wire());
    EXPECT_EQ(0x81, send_buffer[at - 2]);
  }
  // Elsewhere in the buffer, it is moved to offset 10.
  memcpy(send_buffer.data() + 3, "down", 4);
  EXPECT_EQ(6, ws.send_msg(send_buffer.data() + 3, 4));
  EXPECT_EQ(std::string("\x81\x04" "down", 6), wire());
  EXPECT_EQ(0, memcmp("down", send_buffer.data() + 10, 4));
}

TEST_F(SendMsg, FrameMustFitTheSendBuffer) {
  struct row {
    uint32_t version;
    uint64_t size;
    int64_t result;
  } rows[] = {
      {13, 14, 6}, {13, 13, -1}, {13, 4, -1}, {8, 6, 6}, {8, 5, -1}, {8, 0, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "version " << r.version << " size " << r.size);
    ws.version = r.version;
    ws.send_size = r.size;
    EXPECT_EQ(r.result, ws.send_msg(ack, ack_size));
    EXPECT_EQ(r.result > 0 ? 6u : 0u, wire().size());
  }
}

TEST_F(SendMsg, LongerMessagesTakeTheWiderLengthForms) {
  ws.version = 13;
  std::vector<uint8_t> big(70000 + 64);
  ws.send_buf = big.data();
  ws.send_size = big.size();
  struct row {
    size_t n;
    std::string header;
  } rows[] = {
      {125, std::string("\x81\x7D", 2)},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, std::string("\x81\x7E\xFF\xFF", 4)},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.n);
    std::string text(r.n, 'k');
    EXPECT_EQ((int64_t)(r.header.size() + r.n), ws.send_msg((const uint8_t*)text.data(), r.n));
    EXPECT_EQ(r.header + text, wire());
  }
}

TEST_F(SendMsg, OpcodeFollowsTheTextCheck) {
  ws.version = 13;
  const uint8_t invalid[] = {0xC0, 0x80};
  EXPECT_EQ(4, ws.send_msg(invalid, 2));
  EXPECT_EQ(std::string("\x82\x02\xC0\x80", 4), wire());
  // binary from now on
  EXPECT_EQ(6, ws.send_msg(ack, ack_size));
  EXPECT_EQ(std::string("\x82\x04OK\r\n", 6), wire());
}

TEST_F(SendMsg, OwedMessageGoesOutOnceWhoeverSendsIt) {
  ws.version = 13;
  const std::string frame("\x81\x04OK\r\n", 6);
  std::atomic<bool> owed{false};
  struct row {
    const char* what;
    bool owed_before, always, connected;
    int64_t result;
  } rows[] = {
      {"nothing owed", false, false, true, 0},
      {"owed", true, false, true, 6},
      {"always, owed too", true, true, true, 6},
      {"always", false, true, true, 6},
      {"owed, connection gone", true, false, false, -1},
      {"nothing owed, connection gone", false, false, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    owed = r.owed_before;
    ws.is_connected = r.connected;
    EXPECT_EQ(r.result, ws.send_owed(&owed, r.always, ack, ack_size));
    EXPECT_FALSE(owed.load()) << "the flag is taken whenever the lock was";
    ws.is_connected = true;
    EXPECT_EQ(r.result > 0 ? frame : "", wire());
  }
  // The reader and the writer both trying: one of them sends it, the other nothing.
  for (int round = 0; round < 200; ++round) {
    owed = true;
    std::thread other([&] { ws.send_owed(&owed, false, ack, ack_size); });
    ws.send_owed(&owed, false, ack, ack_size);
    other.join();
    ASSERT_EQ(frame, wire()) << "round " << round;
  }
}

TEST_F(SendMsg, TraceLinesWhenAsked) {
  output_capture cap;
  ws.version = 13;
  ws.print_msg = true;
  EXPECT_EQ(6, ws.send_msg(ack, ack_size));
  ws.is_connected = false;
  // The message is printed by its length; what follows it in memory is not.
  const uint8_t unterminated[6] = {'O', 'K', '\r', '\n', 'X', 'Y'};
  EXPECT_EQ(-1, ws.send_msg(unterminated, 4));
  EXPECT_EQ("OK\r\n*** send_msg() NOT CONNECTED\nOK\r\n\n", cap.stdout_text());
}

}  // namespace
