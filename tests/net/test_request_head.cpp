// The request head parsed once: how the router classifies it, and what pairing admits
// and masks in it.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "net/http_page.h"
#include "net/pairing.h"

namespace {

struct parsed {
  std::string bytes;
  http_request_t head;
  explicit parsed(const std::string& text) : bytes(text) { head.parse(bytes.data(), (int64_t)bytes.size()); }
};

std::string upgrade_with(const std::string& extra) {
  return "GET /chat HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nSec-WebSocket-Key: abc\r\n" + extra + "\r\n";
}

}  // namespace

TEST(RequestHead, RouterKinds) {
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i <= (int)HTTP_HEADERS_MAX; i++) many += "X-" + std::to_string(i) + ": v\r\n";
  struct row {
    std::string req;
    http_kind_t kind;
  } rows[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", HTTP_PAGE},
      {"GET /?k=1 HTTP/1.1\r\n\r\n", HTTP_PAGE},
      {"GET /x HTTP/1.1\r\n\r\n", HTTP_NOT_FOUND},
      {"GET  / HTTP/1.1\r\n\r\n", HTTP_NOT_FOUND},
      {"POST / HTTP/1.1\r\n\r\n", HTTP_OTHER},
      {"GET", HTTP_OTHER},
      {"GET / HTTP/1.1\r\nsec-websocket-KEY: x\r\n\r\n", HTTP_UPGRADE},
      {"GET / HTTP/1.1\r\nUPGRADE: WebSocket\r\n\r\n", HTTP_UPGRADE},
      {"GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", HTTP_PAGE},
      // The handshake finds its key text anywhere, so the router does too.
      {"GET / HTTP/1.1\r\n\r\nSec-WebSocket-Key: x", HTTP_UPGRADE},
      // Header lines beyond the table are not read: such a head is refused whole.
      {many + "\r\n", HTTP_OTHER},
  };
  for (const row& r : rows) {
    parsed p(r.req);
    EXPECT_EQ(http_request_kind(&p.head), r.kind) << r.req;
  }
  parsed p("GET /a?b HTTP/1.1\r\nA: 1\r\n\r\n");
  EXPECT_EQ(std::string(p.head.method, p.head.method_len), "GET");
  EXPECT_EQ(std::string(p.head.target, p.head.target_len), "/a?b");
  EXPECT_EQ(p.head.head_end, (int64_t)p.bytes.size());
  EXPECT_EQ(p.head.header_count, 1u);
  EXPECT_EQ(parsed("GET / HTTP/1.1\r\nA: 1\r\n").head.head_end, 0);
}

TEST(RequestHead, PairingAdmitsAndMasks) {
  pairing_t pairing;
  const char* origins[] = {"http://10.0.0.1:81"};
  ASSERT_EQ(pairing.setup("s3cret", origins, 1), 0);
  const std::string key = "Sec-WebSocket-Protocol: swipehost, swipehost.key.s3cret\r\n";
  struct row {
    std::string extra;
    bool admitted;
  } rows[] = {
      {key + "Origin: http://10.0.0.1:81\r\n", true},
      {key + "origin: HTTP://10.0.0.1:81\r\n", true},
      {key, false},                                                          // no origin
      {key + "Origin: http://10.0.0.1:81\r\nOrigin: http://10.0.0.1:81\r\n", false},  // two
      {key + "Origin: http://evil:81\r\n", false},
      {"Sec-WebSocket-Protocol: swipehost.key.wrong, swipehost.key.s3cret\r\nOrigin: http://10.0.0.1:81\r\n",
       false},  // only the first key offered counts
      {"Origin: http://10.0.0.1:81\r\n", false},
  };
  for (const row& r : rows) {
    parsed p(upgrade_with(r.extra));
    EXPECT_EQ(pairing.admits(&p.head), r.admitted) << r.extra;
    pairing_mask(&p.bytes[0], &p.head);
    EXPECT_EQ(p.bytes.find("s3cret"), std::string::npos) << p.bytes;
    EXPECT_EQ(p.bytes.find("wrong"), std::string::npos) << p.bytes;
  }
  parsed p(upgrade_with("Sec-WebSocket-Protocol: chat,swipehost.key.s3cret\r\n"));
  pairing_mask(&p.bytes[0], &p.head);
  EXPECT_NE(p.bytes.find("chat,swipehost.key.******\r\n"), std::string::npos) << p.bytes;
}
