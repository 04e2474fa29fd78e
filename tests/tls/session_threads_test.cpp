// The reader's and the writer's use of one session at the same time.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <atomic>
#include <string>
#include <openssl/bio.h>
#include <openssl/err.h>
#include "tests/tls/session_fixture.h"

namespace {

using session_threads = session_fixture;

// The client's side of a two-way exchange on one thread over a non-blocking socket:
// it sends its stream, asks for a key update every few records (so that the reader's
// library calls produce output of their own while the writer transmits), and reads
// the server's stream. Empty when all went well, else what failed.
std::string run_client_exchange(tls_client& c, uint64_t to_send, uint64_t to_receive) {
  fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
  const size_t pieces[] = {4, 1000, 20000, 3, 70000, 16384, 517};
  std::vector<uint8_t> out(70000), in(65536);
  uint64_t sent = 0, received = 0;
  size_t pending = 0;  // bytes of the write in progress (retried unchanged)
  int writes = 0;
  while (sent < to_send || received < to_receive) {
    bool progress = false, write_blocked = false;
    for (;;) {
      ERR_clear_error();
      int r = SSL_read(c.ssl, in.data(), (int)in.size());
      if (r > 0) {
        if (check_pattern(in.data(), (size_t)r, received, 6) != (size_t)r)
          return "client: wrong bytes at " + std::to_string(received);
        received += (uint64_t)r;
        progress = true;
        continue;
      }
      int e = SSL_get_error(c.ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
      return "client: read failed, error " + std::to_string(e) + " after " + std::to_string(received);
    }
    if (sent < to_send) {
      if (!pending) {
        pending = (size_t)std::min<uint64_t>(pieces[writes % 7], to_send - sent);
        fill_pattern(out.data(), pending, sent, 5);
      }
      ERR_clear_error();
      int w = SSL_write(c.ssl, out.data(), (int)pending);
      if (w > 0) {
        sent += (uint64_t)w;
        pending = 0;
        progress = true;
        if (++writes % 5 == 0) SSL_key_update(c.ssl, SSL_KEY_UPDATE_REQUESTED);
      } else {
        int e = SSL_get_error(c.ssl, w);
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)
          return "client: write failed, error " + std::to_string(e);
        write_blocked = true;
      }
    }
    if (!progress) {
      pollfd p = {c.fd, (short)(POLLIN | (write_blocked ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 30000) != 1) return "client: no progress";
    }
  }
  fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
  return "";
}

TEST_F(session_threads, reader_and_writer_at_once) {
  ASSERT_EQ(handshake().server, 0);
  const uint64_t from_client = 3000000, from_server = 4000000;
  std::string client_result;
  std::thread peer([&] { client_result = run_client_exchange(client, from_client, from_server); });

  std::string writer_result;
  std::thread writer([&] {
    const uint64_t sizes[] = {4, 196608 + 5, 1000, 3, 50000, 16384, 1025};
    std::vector<uint8_t> buf(196608 + 5);
    uint64_t sent = 0;
    for (int i = 0; sent < from_server; i++) {
      uint64_t n = std::min<uint64_t>(sizes[i % 7], from_server - sent);
      fill_pattern(buf.data(), (size_t)n, sent, 6);
      int64_t r = tls.send(buf.data(), n);
      if (r != (int64_t)n) {
        writer_result = "send returned " + std::to_string(r) + ", err_tls " + std::to_string(tls.err_tls);
        return;
      }
      sent += n;
    }
  });

  const uint64_t sizes[] = {4095, 1, 17408, 100000, 64};
  std::vector<uint8_t> in(100000);
  uint64_t got = 0;
  std::string reader_result;
  for (int i = 0; got < from_client; i++) {
    int64_t n = tls.recv(in.data(), sizes[i % 5]);
    if (n <= 0) {
      reader_result = "recv returned " + std::to_string(n) + ", err_tls " + std::to_string(tls.err_tls);
      break;
    }
    if (check_pattern(in.data(), (size_t)n, got, 5) != (size_t)n) {
      reader_result = "wrong bytes at " + std::to_string(got);
      break;
    }
    got += (uint64_t)n;
  }
  writer.join();
  peer.join();
  EXPECT_EQ(reader_result, "");
  EXPECT_EQ(writer_result, "");
  EXPECT_EQ(client_result, "");

  SSL_shutdown(client.ssl);
  EXPECT_EQ(tls.recv(in.data(), 4095), 0);
  EXPECT_EQ(tls.err_tls, SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(tls.refs.load(), 1);  // only the connection's own hold is left
}

// Counts the ciphertext the library writes into the write buffer.
long count_written(BIO* b, int oper, const char* argp, size_t len, int argi, long argl, int ret,
                   size_t* processed) {
  if (oper == (BIO_CB_WRITE | BIO_CB_RETURN) && ret > 0)
    ((std::atomic<size_t>*)BIO_get_callback_arg(b))->fetch_add(*processed);
  return (oper & BIO_CB_RETURN) ? ret : 1;
}

// While the writer's transmit waits on a full socket, the client asks for key updates
// and the reader's recv answers each with a record of its own. Those records must go
// out in order with the writer's (the client decrypts everything after them with the
// new keys), and the bytes in flight must stay put however much the reader adds.
TEST_F(session_threads, records_the_reader_adds_during_a_transmit) {
  struct added_case {
    const char* what;
    int key_updates;    // each answered with a 27-byte record
    uint64_t send_size; // the writer's send
  };
  const added_case cases[] = {
      {"more than 1024 bytes added, sent in the same transmit", 60, 100000},
      {"a small addition while more is left, sent with the next record", 8, 400000},
  };
  for (const added_case& c : cases) {
    ASSERT_TRUE(reconnect(true)) << c.what;  // the transmit waits until the client reads
    ASSERT_EQ(handshake().server, 0) << c.what;
    std::atomic<size_t> written{0};
    BIO_set_callback_arg(tls.wbio, (char*)&written);
    BIO_set_callback_ex(tls.wbio, count_written);

    std::vector<uint8_t> out(c.send_size);
    fill_pattern(out.data(), out.size(), 0, 7);
    int64_t sent = 0;
    std::thread writer([&] { sent = tls.send(out.data(), out.size()); });
    // The first library write is done: the writer is in (or about to start) its transmit.
    size_t first = std::min<uint64_t>(c.send_size, 196608);
    ASSERT_TRUE(wait_until([&] { return written.load() >= first; }, std::chrono::seconds(10))) << c.what;

    for (int i = 0; i < c.key_updates; i++) {
      SSL_key_update(client.ssl, SSL_KEY_UPDATE_REQUESTED);
      SSL_do_handshake(client.ssl);
    }
    ASSERT_TRUE(client.write_all("x", 1)) << c.what;
    char x = 0;
    EXPECT_EQ(tls.recv(&x, 1), 1) << c.what;  // answers the updates while the transmit runs
    EXPECT_EQ(x, 'x') << c.what;

    std::vector<uint8_t> in(c.send_size);
    EXPECT_TRUE(client.read_exact(in.data(), in.size())) << c.what;
    writer.join();
    BIO_set_callback_ex(tls.wbio, nullptr);
    EXPECT_EQ(sent, (int64_t)c.send_size) << c.what;
    EXPECT_EQ(check_pattern(in.data(), in.size(), 0, 7), in.size()) << c.what;
    EXPECT_EQ(BIO_ctrl_pending(tls.wbio), 0u) << c.what;  // nothing left behind

    // Records after the updates decrypt only when the updates arrived in order.
    EXPECT_EQ(tls.send("after", 5), 5) << c.what;
    char after[5] = {};
    EXPECT_TRUE(client.read_exact(after, 5)) << c.what;
    EXPECT_EQ(std::string(after, 5), "after") << c.what;
  }
}

// Fills the server end of a local pair with bytes outside TLS, so that the next
// transmit waits until the client has read past them (skip_filler). The session
// tickets are read first. The count of bytes put in.
size_t fill_until_full(int server_fd, tls_client& client) {
  fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) | O_NONBLOCK);
  uint8_t none;
  SSL_read(client.ssl, &none, 1);
  fcntl(client.fd, F_SETFL, fcntl(client.fd, F_GETFL) & ~O_NONBLOCK);
  fcntl(server_fd, F_SETFL, fcntl(server_fd, F_GETFL) | O_NONBLOCK);
  std::vector<uint8_t> filler(1024, 0xEE);
  size_t filled = 0;
  for (ssize_t n; (n = ::send(server_fd, filler.data(), filler.size(), 0)) > 0;) filled += (size_t)n;
  fcntl(server_fd, F_SETFL, fcntl(server_fd, F_GETFL) & ~O_NONBLOCK);
  return filled;
}

bool skip_filler(tls_client& client, size_t filled) {
  uint8_t b[1024];
  for (size_t skipped = 0; skipped < filled;) {
    ssize_t n = ::recv(client.fd, b, std::min(sizeof b, filled - skipped), 0);
    if (n <= 0) return false;
    skipped += (size_t)n;
  }
  return true;
}

// A small send, like the program's acknowledgements, leaves its block with a few
// hundred bytes of room. Its transmit waits on a full socket (filled beforehand with
// bytes the client reads past); meanwhile the reader answers 40 key updates, more than
// that room. The waiting transmit must still send its own bytes.
TEST_F(session_threads, a_waiting_small_transmit_keeps_its_bytes) {
  ASSERT_TRUE(reconnect(true));
  ASSERT_EQ(handshake().server, 0);
  size_t filled = fill_until_full(server_fd, client);
  ASSERT_GT(filled, 0u);

  std::atomic<size_t> written{0};
  BIO_set_callback_arg(tls.wbio, (char*)&written);
  BIO_set_callback_ex(tls.wbio, count_written);
  int64_t sent = 0;
  std::thread writer([&] { sent = tls.send("OK\r\n", 4); });
  ASSERT_TRUE(wait_until([&] { return written.load() > 0; }, std::chrono::seconds(10)));

  for (int i = 0; i < 40; i++) {
    SSL_key_update(client.ssl, SSL_KEY_UPDATE_REQUESTED);
    SSL_do_handshake(client.ssl);
  }
  ASSERT_TRUE(client.write_all("x", 1));
  char x = 0;
  EXPECT_EQ(tls.recv(&x, 1), 1);

  // The client reads past the filler, then the record that waited.
  ASSERT_TRUE(skip_filler(client, filled));
  char ok[4] = {};
  EXPECT_TRUE(client.read_exact(ok, 4));
  writer.join();
  BIO_set_callback_ex(tls.wbio, nullptr);
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(std::string(ok, 4), "OK\r\n");
  EXPECT_EQ(tls.send("after", 5), 5);
  char after[5] = {};
  EXPECT_TRUE(client.read_exact(after, 5));
  EXPECT_EQ(std::string(after, 5), "after");
}

// The reader's close reply can be sent while the writer's transmit waits for the
// client. The reply's record goes out after the writer's, exactly once, and the
// reader does not wait for the client.
TEST_F(session_threads, a_send_during_another_sends_transmit) {
  ASSERT_TRUE(reconnect(true));
  ASSERT_EQ(handshake().server, 0);
  std::atomic<size_t> written{0};
  BIO_set_callback_arg(tls.wbio, (char*)&written);
  BIO_set_callback_ex(tls.wbio, count_written);
  const size_t total = 100000;
  std::vector<uint8_t> out(total), in(total);
  fill_pattern(out.data(), total, 0, 8);
  int64_t sent = 0;
  std::thread writer([&] { sent = tls.send(out.data(), total); });
  ASSERT_TRUE(wait_until([&] { return written.load() >= total; }, std::chrono::seconds(10)));

  EXPECT_EQ(tls.send("reply", 5), 5);  // returns while the writer still waits

  EXPECT_TRUE(client.read_exact(in.data(), total));
  char reply[5] = {};
  EXPECT_TRUE(client.read_exact(reply, 5));
  writer.join();
  BIO_set_callback_ex(tls.wbio, nullptr);
  EXPECT_EQ(sent, (int64_t)total);
  EXPECT_EQ(check_pattern(in.data(), total, 0, 8), total);
  EXPECT_EQ(std::string(reply, 5), "reply");
  EXPECT_EQ(tls.send("next", 4), 4);
  char next[4] = {};
  EXPECT_TRUE(client.read_exact(next, 4));
  EXPECT_EQ(std::string(next, 4), "next");
}

// close while a send's transmit waits on the socket: close gives back only the
// connection's hold, the send frees the object when it ends, once, and the next
// connection's open waits for that.
TEST_F(session_threads, close_during_a_send_frees_the_object_when_the_send_ends) {
  ASSERT_TRUE(reconnect(true));
  ASSERT_EQ(handshake().server, 0);
  ASSERT_GT(fill_until_full(server_fd, client), 0u);
  uint64_t freed = server_objects_freed();
  std::atomic<size_t> written{0};
  BIO_set_callback_arg(tls.wbio, (char*)&written);
  BIO_set_callback_ex(tls.wbio, count_written);
  int64_t sent = 0;
  std::thread writer([&] { sent = tls.send("late", 4); });
  ASSERT_TRUE(wait_until([&] { return written.load() > 0; }, std::chrono::seconds(10)));
  // The writer gives the lock up only for its transmit: with the lock here, the send
  // cannot end before the test lets it.
  tls.lock.wait();
  tls.close();
  EXPECT_EQ(tls.refs.load(), 1);
  EXPECT_EQ(server_objects_freed(), freed);  // still held by the send

  // The next connection arrives while the old object is still held.
  client.finish();
  int c = -1;
  ASSERT_TRUE(tcp_pair(&server_fd, &c));
  client.fd = c;
  tls.so = server_fd;
  std::atomic<int32_t> opened{1};
  std::thread opener([&] { opened = tls.open(); });

  tls.lock.signal();
  writer.join();
  opener.join();
  EXPECT_EQ(sent, -1);  // its socket was closed under it
  EXPECT_EQ(server_objects_freed(), freed + 1);
  EXPECT_EQ(opened.load(), 0);
  EXPECT_EQ(tls.refs.load(), 1);
  EXPECT_NE(tls.ssl.load(), nullptr);
  tls.close();
  EXPECT_EQ(server_objects_freed(), freed + 2);
}

// close on the reader's side racing with the writer's sends, in the different
// moments it can meet them. Every connection's object is freed exactly once.
TEST_F(session_threads, close_racing_sends) {
  uint64_t freed = server_objects_freed();
  const int rounds = 120;
  std::vector<uint8_t> buf(50000, 0x42);
  for (int round = 0; round < rounds; round++) {
    ASSERT_TRUE(reconnect());
    ASSERT_EQ(handshake().server, 0) << "round " << round;
    int moment = round % 4;        // when close comes
    bool stalled = round % 2 == 1;  // a client that reads nothing lets the sends block
    std::thread peer([&] {
      if (stalled) return;
      std::vector<uint8_t> in(65536);
      while (SSL_read(client.ssl, in.data(), (int)in.size()) > 0) {
      }
    });
    std::atomic<int> sends{0};
    int64_t last = 0;
    std::thread writer([&] {
      while ((last = tls.send(buf.data(), buf.size())) == (int64_t)buf.size()) sends++;
    });
    if (moment == 1) {
      EXPECT_TRUE(wait_until([&] { return tls.refs.load() >= 2 || sends.load() > 0; }, std::chrono::seconds(10)))
          << "round " << round;
    } else if (moment == 2 && !stalled) {
      EXPECT_TRUE(wait_until([&] { return sends.load() >= 3; }, std::chrono::seconds(10))) << "round " << round;
    } else if (moment == 3) {
      // Somewhere in the first sends: up to 0.8 ms of the clock, however busy the machine.
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round * 7);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    tls.close();
    writer.join();
    peer.join();
    EXPECT_LE(last, 0) << "round " << round;
    EXPECT_EQ(tls.refs.load(), 0) << "round " << round;
    EXPECT_EQ(tls.ssl_held.load(), nullptr) << "round " << round;
    EXPECT_EQ(server_objects_freed(), freed + round + 1) << "round " << round;
  }
}

}  // namespace
