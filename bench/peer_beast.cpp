// bench_peer_beast: the same protocol as the server under test, built on Boost.Beast.
// One blocking thread per connection (the model of the server under test): upgrade,
// then read messages and answer one "OK\r\n" text message per batch of received bytes
// that the messages have used up.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace bench {

// The socket, counting the bytes every receive brings in, so the server can tell when
// the messages decoded so far account for all of them.
struct counting_socket {
  tcp::socket sock;
  uint64_t bytes_in = 0;

  explicit counting_socket(tcp::socket s) : sock(std::move(s)) {}
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;
  using lowest_layer_type = tcp::socket;
  executor_type get_executor() { return sock.get_executor(); }
  tcp::socket& next_layer() { return sock; }
  template <class Buffers>
  std::size_t read_some(const Buffers& b) {
    std::size_t n = sock.read_some(b);
    bytes_in += n;
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& b, error_code& ec) {
    std::size_t n = sock.read_some(b, ec);
    bytes_in += n;
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b) {
    return sock.write_some(b);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& b, error_code& ec) {
    return sock.write_some(b, ec);
  }
};

void teardown(beast::role_type role, counting_socket& s, error_code& ec) {
  websocket::teardown(role, s.sock, ec);
}

}  // namespace bench

// Bytes a masked client frame of n payload bytes takes on the wire.
static uint64_t client_frame_size(uint64_t n) {
  uint64_t header = 2 + 4;
  if (n >= 126) header += n > 65535 ? 8 : 2;
  return header + n;
}

static void serve(tcp::socket sock) {
  websocket::stream<bench::counting_socket> ws{bench::counting_socket(std::move(sock))};
  error_code ec;
  ws.accept(ec);
  if (ec) return;
  ws.text(true);
  bench::counting_socket& counted = ws.next_layer();
  uint64_t used = counted.bytes_in;  // the upgrade request
  beast::flat_buffer buffer;
  static const char ok[] = "OK\r\n";
  for (;;) {
    ws.read(buffer, ec);
    if (ec) return;
    used += client_frame_size(buffer.size());
    buffer.consume(buffer.size());
    if (used >= counted.bytes_in) {
      ws.write(net::buffer(ok, 4), ec);
      if (ec) return;
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "--port") != 0) {
    fprintf(stderr, "usage: bench_peer_beast --port N\n");
    return 2;
  }
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  net::io_context ioc{1};
  error_code ec;
  tcp::acceptor acceptor{ioc};
  tcp::endpoint at{net::ip::make_address("127.0.0.1"), (unsigned short)atoi(argv[2])};
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(1024, ec);
  if (ec) {
    fprintf(stderr, "bench_peer_beast: listen: %s\n", ec.message().c_str());
    return 1;
  }
  printf("listening on 127.0.0.1:%s\n", argv[2]);
  fflush(stdout);
  for (;;) {
    tcp::socket sock{ioc};
    acceptor.accept(sock, ec);
    if (ec == net::error::connection_aborted || ec == net::error::interrupted) continue;
    if (ec) {
      fprintf(stderr, "bench_peer_beast: accept: %s\n", ec.message().c_str());
      return 1;
    }
    std::thread(serve, std::move(sock)).detach();
  }
}
