#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include "tests/tls/session_fixture.h"

bool wait_queued(int fd, int n) {
  return wait_until(
      [&] {
        int queued = 0;
        return ioctl(fd, FIONREAD, &queued) == 0 && queued >= n;
      },
      std::chrono::seconds(10));
}

namespace {

using session = session_fixture;

struct suite_case {
  const char* what;
  key_kind key;
  client_offer offer;
  bool accepted;
  const char* cipher;  // negotiated, when accepted
};

// Refused rows are followed by accepted ones on the same thread: a refusal must not
// leave anything behind that spoils the next handshake.
TEST_F(session, protocol_floor_and_suites) {
  const suite_case cases[] = {
      {"TLS 1.3, the server's preference", key_kind::ec, {}, true, "TLS_CHACHA20_POLY1305_SHA256"},
      {"TLS 1.3 AES-128 only", key_kind::ec, {0, 0, nullptr, "TLS_AES_128_GCM_SHA256"}, false, nullptr},
      {"TLS 1.3 AES-256", key_kind::ec, {0, 0, nullptr, "TLS_AES_256_GCM_SHA384"}, true, "TLS_AES_256_GCM_SHA384"},
      {"TLS 1.1", key_kind::ec, {TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0"}, false, nullptr},
      {"TLS 1.2, the server's preference", key_kind::ec, {0, TLS1_2_VERSION}, true, "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"TLS 1.2 ECDSA AES-128 GCM", key_kind::ec, {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"}, false, nullptr},
      {"TLS 1.2 ECDSA AES-256 GCM", key_kind::ec, {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384"}, true, "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"TLS 1.2 ECDSA AES-128 SHA1", key_kind::ec, {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA"}, false, nullptr},
      {"TLS 1.2 ECDSA AES-256 SHA1", key_kind::ec, {0, TLS1_2_VERSION, "ECDHE-ECDSA-AES256-SHA"}, true, "ECDHE-ECDSA-AES256-SHA"},
      {"TLS 1.2 RSA AES-128 GCM", key_kind::rsa, {0, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256"}, false, nullptr},
      {"TLS 1.2 RSA AES-256 SHA384", key_kind::rsa, {0, TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA384"}, true, "ECDHE-RSA-AES256-SHA384"},
      {"TLS 1.2 RSA without ECDHE", key_kind::rsa, {0, TLS1_2_VERSION, "AES256-GCM-SHA384"}, false, nullptr},
      {"TLS 1.2 RSA CAMELLIA", key_kind::rsa, {0, TLS1_2_VERSION, "ECDHE-RSA-CAMELLIA256-SHA384"}, false, nullptr},
      {"TLS 1.2 RSA CHACHA20", key_kind::rsa, {0, TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305"}, true, "ECDHE-RSA-CHACHA20-POLY1305"},
  };
  for (const suite_case& c : cases) {
    ASSERT_EQ(load_identity(c.key), 0) << c.what;
    ASSERT_TRUE(reconnect()) << c.what;
    handshake_result r = handshake(c.offer);
    ASSERT_NE(r.client, -2) << c.what << ": the client cannot make this offer";
    if (c.accepted) {
      EXPECT_EQ(r.server, 0) << c.what;
      EXPECT_EQ(r.client, 1) << c.what;
      EXPECT_EQ(tls.err_tls, 0) << c.what;
      EXPECT_STREQ(SSL_get_cipher_name(client.ssl), c.cipher) << c.what;
      EXPECT_EQ(SSL_version(client.ssl), c.offer.max_version ? c.offer.max_version : TLS1_3_VERSION) << c.what;
    } else {
      EXPECT_EQ(r.server, -1) << c.what;
      EXPECT_NE(r.client, 1) << c.what;
      EXPECT_EQ(tls.err_tls, SSL_ERROR_SSL) << c.what;
    }
  }
}

// With a scratch buffer smaller than the server's flight the flight goes out in
// several sends, and the ClientHello comes in over several receives.
TEST_F(session, handshake_through_a_small_scratch_buffer) {
  ASSERT_EQ(load_identity(key_kind::rsa), 0);
  ASSERT_TRUE(reconnect());
  tls.p_recv_size = 256;
  handshake_result r = handshake();
  EXPECT_EQ(r.server, 0);
  EXPECT_EQ(r.client, 1);
  const char hello[] = "after a small-buffer handshake";
  ASSERT_TRUE(client.write_all(hello, sizeof hello));
  char got[64] = {};
  EXPECT_EQ(tls.recv(got, sizeof got), (int64_t)sizeof hello);
  EXPECT_STREQ(got, hello);
}

TEST_F(session, handshake_needs_the_scratch_buffer) {
  ASSERT_EQ(tls.open(), 0);
  tls.p_recv = nullptr;
  {
    output_capture cap;
    EXPECT_EQ(tls.handshake(), -1);
    EXPECT_EQ(cap.text(), "p_recv or p_recv_size not set\n");
  }
  tls.p_recv = scratch.data();
  tls.p_recv_size = 0;
  output_capture cap;
  EXPECT_EQ(tls.handshake(), -1);
  EXPECT_EQ(cap.text(), "p_recv or p_recv_size not set\n");
  EXPECT_EQ(tls.refs.load(), 1);  // the handshake's hold was given back
}

TEST_F(session, handshake_when_the_peer_leaves) {
  ASSERT_EQ(tls.open(), 0);
  shutdown(client.fd, SHUT_WR);
  EXPECT_EQ(tls.handshake(), -1);
  EXPECT_EQ(tls.err_tls, 0);
  EXPECT_EQ(tls.err_recv, 0);
}

TEST_F(session, recv_returns_what_one_record_holds) {
  ASSERT_EQ(handshake().server, 0);
  uint8_t out[3000], in[4095];
  fill_pattern(out, sizeof out, 0, 1);
  ASSERT_TRUE(client.write_all(out, sizeof out));
  EXPECT_EQ(tls.recv(in, sizeof in), 3000);
  EXPECT_EQ(check_pattern(in, 3000, 0, 1), 3000u);
}

TEST_F(session, recv_gathers_buffered_records_and_keeps_the_rest) {
  ASSERT_EQ(handshake().server, 0);
  uint8_t out[3000], in[4095];
  fill_pattern(out, sizeof out, 0, 2);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(client.write_all(out + i * 1000, 1000));
  ASSERT_TRUE(wait_queued(server_fd, 3 * (1000 + 22)));  // three TLS 1.3 records
  EXPECT_EQ(tls.recv(in, sizeof in), 3000);
  EXPECT_EQ(check_pattern(in, 3000, 0, 2), 3000u);

  // A record larger than the space asked for: the rest comes with the next calls.
  ASSERT_TRUE(client.write_all(out, sizeof out));
  EXPECT_EQ(tls.recv(in, 1000), 1000);
  EXPECT_EQ(tls.recv(in + 1000, 1500), 1500);
  EXPECT_EQ(tls.recv(in + 2500, sizeof in - 2500), 500);
  EXPECT_EQ(check_pattern(in, 3000, 0, 2), 3000u);
}

TEST_F(session, recv_of_a_long_stream_in_changing_sizes) {
  ASSERT_EQ(handshake().server, 0);
  const size_t total = 600000;
  std::thread writer([&] {
    const size_t pieces[] = {1, 5000, 16384, 40000, 3, 70000, 17000};
    std::vector<uint8_t> buf(70000);
    size_t sent = 0;
    for (int i = 0; sent < total; i++) {
      size_t n = std::min(pieces[i % 7], total - sent);
      fill_pattern(buf.data(), n, sent, 3);
      if (!client.write_all(buf.data(), n)) return;
      sent += n;
    }
  });
  const uint64_t sizes[] = {1, 100, 4095, 17408, 65536, 200000, 7};
  std::vector<uint8_t> in(200000);
  size_t got = 0;
  for (int i = 0; got < total; i++) {
    uint64_t ask = std::min<uint64_t>(sizes[i % 7], total - got);
    int64_t n = tls.recv(in.data(), ask);
    ASSERT_GT(n, 0) << "after " << got << " bytes";
    ASSERT_LE((uint64_t)n, ask);
    ASSERT_EQ(check_pattern(in.data(), (size_t)n, got, 3), (size_t)n) << "at " << got;
    got += (size_t)n;
  }
  writer.join();
}

struct transmit_log {
  n_tls_t* tls;
  std::vector<size_t> ciphertext = std::vector<size_t>(1, 0);  // per transmit
};

// Ciphertext of every transmit, told apart by the write buffer's own block given back
// empty at its end (the spare lent during the send is empty too, and is not it).
long watch_transmits(BIO* b, int oper, const char* argp, size_t len, int argi, long argl, int ret,
                     size_t* processed) {
  transmit_log* log = (transmit_log*)BIO_get_callback_arg(b);
  if (oper == (BIO_CB_WRITE | BIO_CB_RETURN) && ret > 0) log->ciphertext.back() += *processed;
  if (oper == BIO_CB_CTRL && argi == BIO_C_SET_BUF_MEM && (const BUF_MEM*)argp != log->tls->send_spare &&
      ((const BUF_MEM*)argp)->length == 0)
    log->ciphertext.push_back(0);
  return (oper & BIO_CB_RETURN) ? ret : 1;
}

TEST_F(session, send_writes_at_most_196608_bytes_per_library_write) {
  ASSERT_EQ(handshake().server, 0);
  transmit_log log;
  log.tls = &tls;
  BIO_set_callback_arg(tls.wbio, (char*)&log);
  BIO_set_callback_ex(tls.wbio, watch_transmits);
  const size_t total = 400000;
  std::vector<uint8_t> out(total), in(total);
  fill_pattern(out.data(), total, 0, 4);
  bool read_ok = false;
  std::thread reader([&] { read_ok = client.read_exact(in.data(), total); });
  EXPECT_EQ(tls.send(out.data(), total), (int64_t)total);
  reader.join();
  BIO_set_callback_ex(tls.wbio, nullptr);
  ASSERT_TRUE(read_ok);
  EXPECT_EQ(check_pattern(in.data(), total, 0, 4), total);
  // A TLS 1.3 record adds 22 bytes to at most 16,384 plain ones.
  auto ciphertext = [](size_t plain) { return plain + 22 * ((plain + 16383) / 16384); };
  log.ciphertext.pop_back();  // the one begun after the last transmit
  EXPECT_EQ(log.ciphertext, (std::vector<size_t>{ciphertext(196608), ciphertext(196608), ciphertext(6784)}));
}

struct peer_end_case {
  const char* what;
  void (*act)(tls_client&);
  int64_t result;
  int32_t err_tls;
  int32_t err_recv;
};

TEST_F(session, recv_when_the_peer_ends_the_connection) {
  const peer_end_case cases[] = {
      {"close alert", [](tls_client& c) { SSL_shutdown(c.ssl); }, 0, SSL_ERROR_ZERO_RETURN, 0},
      // An application record that does not decrypt: the library's error stays on
      // this thread's queue, and the rows after it run on the same thread.
      {"corrupted record",
       [](tls_client& c) {
         uint8_t rec[5 + 32] = {0x17, 0x03, 0x03, 0x00, 0x20};
         ::send(c.fd, rec, sizeof rec, 0);
       },
       -1, SSL_ERROR_SSL, 0},
      {"TCP close", [](tls_client& c) { shutdown(c.fd, SHUT_WR); }, -1, 0, 0},
      {"TCP reset",
       [](tls_client& c) {
         struct linger l = {1, 0};
         setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
         close(c.fd);
         c.fd = -1;
       },
       -1, 0, ECONNRESET},
      {"close alert again", [](tls_client& c) { SSL_shutdown(c.ssl); }, 0, SSL_ERROR_ZERO_RETURN, 0},
  };
  for (const peer_end_case& c : cases) {
    ASSERT_TRUE(reconnect()) << c.what;
    ASSERT_EQ(handshake().server, 0) << c.what;
    c.act(client);
    uint8_t in[4095];
    sock_set_last_error(EINVAL);  // a stale code must not show through
    EXPECT_EQ(tls.recv(in, sizeof in), c.result) << c.what;
    EXPECT_EQ(tls.err_tls, c.err_tls) << c.what;
    EXPECT_EQ(tls.err_recv, c.err_recv) << c.what;
  }
}

TEST_F(session, close_frees_the_object_once_and_twice_is_harmless) {
  ASSERT_EQ(handshake().server, 0);
  uint64_t freed = server_objects_freed();
  tls.close();
  EXPECT_EQ(server_objects_freed(), freed + 1);
  EXPECT_EQ(tls.ssl.load(), nullptr);
  EXPECT_EQ(tls.ssl_held.load(), nullptr);
  EXPECT_EQ(tls.refs.load(), 0);
  EXPECT_EQ(tls.so.load(), SOCKET_INVALID);
  EXPECT_EQ(tls.so_log.load(), server_fd);  // kept for the log lines
  tls.close();
  EXPECT_EQ(server_objects_freed(), freed + 1);

  // After close the operations act on the closed socket and fail there.
  uint8_t b[16] = {};
  EXPECT_EQ(tls.recv(b, sizeof b), -1);
  EXPECT_EQ(tls.err_recv, EBADF);
  EXPECT_EQ(tls.send(b, sizeof b), -1);
  EXPECT_EQ(tls.handshake(), -1);
  uint8_t peer;
  EXPECT_LE(SSL_read(client.ssl, &peer, 1), 0);  // the client sees the end
}

TEST_F(session, without_a_tls_object_the_socket_is_used_directly) {
  int c = client.fd;
  EXPECT_EQ(tls.send("hello", 5), 5);
  char got[8] = {};
  EXPECT_EQ(::recv(c, got, sizeof got, 0), 5);
  EXPECT_STREQ(got, "hello");
  ASSERT_EQ(::send(c, "world!", 6, 0), 6);
  EXPECT_EQ(tls.recv(got, sizeof got), 6);
  EXPECT_EQ(std::string(got, 6), "world!");
  shutdown(c, SHUT_WR);
  sock_set_last_error(EINVAL);
  EXPECT_EQ(tls.recv(got, sizeof got), 0);
  EXPECT_EQ(tls.err_recv, 0);
}

TEST_F(session, abortive_close_resets_the_connection) {
  for (uint8_t abortive : {0, 1}) {
    ASSERT_TRUE(reconnect());
    tls.abortive = abortive;
    tls.close();
    EXPECT_EQ(tls.abortive, 0);
    // After an abortive close the peer sees the reset (hang-up, error); otherwise
    // only the end of the stream.
    pollfd p = {client.fd, (short)(abortive ? 0 : POLLRDHUP), 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "abortive " << (int)abortive;
    EXPECT_TRUE(p.revents & (abortive ? POLLHUP : POLLRDHUP)) << "abortive " << (int)abortive;
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (abortive) {
      EXPECT_NE(err, 0);
    } else {
      EXPECT_FALSE(p.revents & (POLLHUP | POLLERR));
      EXPECT_EQ(err, 0);
    }
  }
}

TEST_F(session, reset_closes_the_lock_and_the_connection_abortively) {
  ASSERT_EQ(handshake().server, 0);
  uint64_t freed = server_objects_freed();
  tls.reset();
  EXPECT_FALSE(tls.lock.valid);
  EXPECT_EQ(tls.abortive, 0);
  EXPECT_EQ(tls.so.load(), SOCKET_INVALID);
  EXPECT_EQ(server_objects_freed(), freed + 1);
}

}  // namespace
