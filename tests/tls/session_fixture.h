// A server transport and an OpenSSL client joined by a loopback TCP connection.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <thread>
#include <vector>
#include "tests/support/wait_until.h"
#include "tests/tls/tls_test_support.h"
#include "tls/tls.h"

struct session_fixture : testing::Test {
  n_tls_t tls;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(16384);
  tls_client client;
  int server_fd = -1;

  void SetUp() override {
    server_objects_freed();
    ASSERT_EQ(load_identity(key_kind::ec), 0);
    tls.construct();
    tls.p_recv = scratch.data();
    tls.p_recv_size = scratch.size();
    ASSERT_TRUE(reconnect());
  }
  void TearDown() override {
    tls.close();
    tls.lock.close();
    client.finish();
  }

  // Ends the current connection and gives the transport a new one: loopback TCP, or
  // a local stream pair, whose sends wait exactly until the other end reads.
  bool reconnect(bool local = false) {
    tls.close();
    client.finish();
    int c = -1;
    if (local ? !local_pair(&server_fd, &c) : !tcp_pair(&server_fd, &c)) return false;
    client.fd = c;
    tls.so = server_fd;
    tls.so_log = server_fd;
    return true;
  }

  struct handshake_result {
    int server;  // handshake's result, or -3 when open failed
    int client;  // SSL_connect's result, or -2 when the client refused the offer
  };
  // The client's handshake on a thread of its own against open and handshake here.
  // A failed server handshake closes the connection: the client is waiting for it.
  handshake_result handshake(const client_offer& offer = client_offer()) {
    if (!client.start(client.fd, offer)) return {-2, -2};
    int c = 0;
    std::thread peer([&] { c = client.connect(); });
    int s = tls.open() == 0 ? tls.handshake() : -3;
    if (s != 0) tls.close();
    peer.join();
    return {s, c};
  }
};

// Waits (bounded) until at least n bytes are queued for reading on fd; whether they are.
bool wait_queued(int fd, int n);
