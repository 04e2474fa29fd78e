// A ws object whose transport is one end of a loopback pair; the test reads the other.
#pragma once
#include <gtest/gtest.h>
#include "tests/ws/loopback.h"
#include "ws/ws.h"

struct WsOnLoopback : testing::Test {
  ws_t ws;
  loopback_pair pair;

  void SetUp() override {
    ws.construct();
    ASSERT_TRUE(pair.open());
    // The transport owns its socket from here on and closes it in reset.
    ws.tls.so = pair.ours;
    ws.tls.so_log = pair.ours;
    pair.ours = SOCKET_INVALID;
  }
  void TearDown() override { ws.reset(); }

  // What reached the peer so far: sends a marker through the transport and reads up to it,
  // so that "nothing was sent" is seen without waiting for anything.
  std::string wire() {
    const char marker = '|';
    EXPECT_EQ(1, ws.tls.send(&marker, 1));
    std::string got;
    for (;;) {
      std::string c = pair.read(1);
      if (c.empty() || c[0] == marker) break;
      got += c;
    }
    return got;
  }
};
