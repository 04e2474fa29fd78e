#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "ws/ws.h"

namespace {

// The request in a heap block of exactly n + 1 bytes, the last one zero, so that a read
// past it is caught by the address sanitizer.
struct request_buf {
  std::vector<char> bytes;
  explicit request_buf(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back(0); }
  const char* data() const { return bytes.data(); }
  int64_t size() const { return (int64_t)bytes.size() - 1; }
};

struct Handshake : testing::Test {
  ws_t ws;
  char header[WS_HEADER_CAPACITY];
  void SetUp() override {
    ws.construct();
    memset(header, 0, sizeof header);
  }
  void TearDown() override { ws.reset(); }
  int64_t upgrade(const std::string& text) {
    request_buf req(text);
    return ws.upgrade(req.data(), req.size(), header);
  }
  // Everything after the first n response bytes is still zero.
  bool rest_is_zero(int64_t n) {
    for (int64_t i = n; i < WS_HEADER_CAPACITY; ++i)
      if (header[i]) return false;
    return true;
  }
};

const std::string rfc_request =
    "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://example.com\r\n";

std::string rfc_response(const std::string& accept) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept + "\r\n\r\n";
}

TEST_F(Handshake, CurrentFormWorkedExample) {
  int64_t n = upgrade(rfc_request + "Sec-WebSocket-Version: 13\r\n\r\n");
  std::string expected = rfc_response("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  ASSERT_EQ(129, (int64_t)expected.size());
  ASSERT_EQ(129, n);
  EXPECT_EQ(expected, std::string(header, (size_t)n));
  EXPECT_TRUE(rest_is_zero(n));
  EXPECT_EQ(13u, ws.version.load());
  // The hash set is given back after the digest.
  EXPECT_FALSE(ws.crypt.ready);
  EXPECT_EQ(nullptr, ws.crypt.txt_hashes);
}

TEST_F(Handshake, ProtocolLineOnlyWhenItFits) {
  // 129 response bytes + 26 + token length must stay below the buffer's last byte.
  struct row {
    size_t token;
    bool fits;
  } rows[] = {{1890, true}, {1891, true}, {1892, false}, {4000, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.token);
    memset(header, 0, sizeof header);
    std::string token(r.token, 'p');
    int64_t n = upgrade(rfc_request + "Sec-WebSocket-Protocol: " + token + "\r\n\r\n");
    if (r.fits) {
      EXPECT_EQ(129 + 26 + (int64_t)r.token, n);
      EXPECT_EQ(token + "\r\n\r\n", std::string(header + 129 - 2 + 24, r.token + 4));
    } else {
      EXPECT_EQ(129, n);
      EXPECT_EQ(rfc_response("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string(header, 129));
    }
    EXPECT_TRUE(rest_is_zero(n));
  }
}

TEST_F(Handshake, KeyAndProtocolTokensStayInsideTheRequest) {
  // The key ends at the request's end: it is empty, whatever lies behind the request.
  std::string text = "GET / HTTP/1.1\r\nSec-WebSocket-Key:";
  std::vector<char> buf(text.begin(), text.end());
  const std::string behind = " dGhlIHNhbXBsZSBub25jZQ==\r\n";
  buf.insert(buf.end(), behind.begin(), behind.end());
  EXPECT_EQ(129, ws.upgrade(buf.data(), (int64_t)text.size(), header));
  EXPECT_EQ(rfc_response("Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="), std::string(header, 129));

  // A protocol header that ends the request offers nothing: no protocol line.
  memset(header, 0, sizeof header);
  EXPECT_EQ(129, upgrade(rfc_request + "Sec-WebSocket-Protocol:  "));
  EXPECT_TRUE(rest_is_zero(129));

  // A header name cut by the request's end is not there; the bytes behind do not count.
  text = "GET / HTTP/1.1\r\nSec-WebSocket-Ke";
  buf.assign(text.begin(), text.end());
  const std::string rest = "y: abc\r\n\r\n";
  buf.insert(buf.end(), rest.begin(), rest.end());
  memset(header, 0, sizeof header);
  ws.version = 0;
  EXPECT_EQ(0, ws.upgrade(buf.data(), (int64_t)text.size(), header));
  EXPECT_EQ(0u, ws.version.load());
}

TEST_F(Handshake, KeyTokenEndsAtSpaceOrControlByte) {
  // Only the first token is the key: "abc" in every row.
  const char* lines[] = {"Sec-WebSocket-Key: abc\r\n", "Sec-WebSocket-Key:abc def\r\n",
                         "Sec-WebSocket-Key:\r\n  abc\x01zz\r\n", "X-Sec-WebSocket-Key: abc\r\n"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    memset(header, 0, sizeof header);
    EXPECT_EQ(129, upgrade(std::string("GET / HTTP/1.1\r\n") + line + "\r\n"));
    EXPECT_EQ(rfc_response("zwKd5BnoWxQ6GxTxxSmBSHGHX9M="), std::string(header, 129));
  }
}

// The published draft-76 example, byte for byte.
const std::string draft_request =
    "GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\nUpgrade: WebSocket\r\n"
    "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n\r\n^n:ds[4U";

std::string draft_response(const std::string& origin, const std::string& host) {
  return "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Origin: " +
         origin + "\r\nSec-WebSocket-Location: ws://" + host +
         "/\r\nSec-WebSocket-Protocol: dumb-increment-protocol\r\n\r\n";
}

TEST_F(Handshake, DraftFormWorkedExample) {
  int64_t n = upgrade(draft_request);
  std::string head = draft_response("http://example.com", "example.com");
  ASSERT_EQ((int64_t)head.size() + 16, n);
  EXPECT_EQ(head + "8jKS'y:G*Co,Wxa-", std::string(header, (size_t)n));
  EXPECT_TRUE(rest_is_zero(n));
  EXPECT_EQ(8u, ws.version.load());
  EXPECT_FALSE(ws.crypt.ready);
}

std::string without_line(std::string text, const std::string& line) {
  size_t at = text.find(line);
  return text.erase(at, line.size());
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  return text.replace(at, from.size(), to);
}

TEST_F(Handshake, AnswersWithTheFirstOfferedProtocolThatIsNotAKey) {
  struct row {
    const char* header_lines;
    const char* answered;  // null: no protocol line
  } rows[] = {
      {"Sec-WebSocket-Protocol: chat, superchat\r\n", "chat"},
      {"Sec-WebSocket-Protocol: chat,superchat\r\n", "chat"},
      {"Sec-WebSocket-Protocol:\t  x-cmd \r\n", "x-cmd"},
      // Empty elements of the list offer nothing.
      {"Sec-WebSocket-Protocol: ,chat\r\n", "chat"},
      {"Sec-WebSocket-Protocol: , chat\r\n", "chat"},
      {"Sec-WebSocket-Protocol: ,\r\n", nullptr},
      // The page's own order, and a key offered first.
      {"Sec-WebSocket-Protocol: swipehost, swipehost.key.s3cretT0ken\r\n", "swipehost"},
      {"Sec-WebSocket-Protocol: swipehost.key.s3cretT0ken, swipehost\r\n", "swipehost"},
      {"Sec-WebSocket-Protocol: swipehost.key.****, swipehost\r\n", "swipehost"},
      {"Sec-WebSocket-Protocol: SWIPEHOST.KEY.s3cretT0ken,chat\r\n", "chat"},
      // Only a key: no protocol is agreed on.
      {"Sec-WebSocket-Protocol: swipehost.key.s3cretT0ken\r\n", nullptr},
      {"Sec-WebSocket-Protocol: swipehost.key.a, swipehost.key.b\r\n", nullptr},
      // Later headers are part of the same offer; the list ends with its line.
      {"Sec-WebSocket-Protocol: swipehost.key.s3cretT0ken\r\nSec-WebSocket-Protocol: chat\r\n", "chat"},
      {"Sec-WebSocket-Protocol: swipehost.key.s3cretT0ken\r\nX-Other: chat\r\n", nullptr},
      // A name only part of which is a key prefix is an ordinary protocol.
      {"Sec-WebSocket-Protocol: swipehost.keys\r\n", "swipehost.keys"},
      // An element with a blank inside is not one token.
      {"Sec-WebSocket-Protocol: two words, chat\r\n", "chat"},
      // Any case of the header's name.
      {"sec-websocket-protocol: chat\r\n", "chat"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.header_lines);
    memset(header, 0, sizeof header);
    int64_t n = upgrade(rfc_request + r.header_lines + "\r\n");
    std::string base = rfc_response("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    std::string expected =
        r.answered ? base.substr(0, base.size() - 2) + "Sec-WebSocket-Protocol: " + r.answered + "\r\n\r\n" : base;
    ASSERT_EQ((int64_t)expected.size(), n);
    EXPECT_EQ(expected, std::string(header, (size_t)n));
    EXPECT_TRUE(rest_is_zero(n));
    for (const char* secret : {"s3cretT0ken", "****", "key.a", "key.b"})
      EXPECT_EQ(nullptr, strstr(header, secret)) << "a key reached the answer";
  }
}

TEST_F(Handshake, HeaderNamesMatchInAnyCase) {
  // The current form: the key header's name in other cases gives the same answer.
  const char* key_names[] = {"sec-websocket-key:", "SEC-WEBSOCKET-KEY:", "Sec-Websocket-Key:"};
  for (const char* name : key_names) {
    SCOPED_TRACE(name);
    memset(header, 0, sizeof header);
    std::string req = "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\n" + std::string(name) + " dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    ASSERT_EQ(129, upgrade(req));
    EXPECT_EQ(rfc_response("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string(header, 129));
  }
  // The draft form: every header it reads, lower-cased and upper-cased.
  const std::string head = draft_response("http://example.com", "example.com");
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "upper" : "lower");
    std::string req = draft_request;
    for (const char* name : {"Host:", "Origin:", "Sec-WebSocket-Key1:", "Sec-WebSocket-Key2:"}) {
      std::string other = name;
      for (char& c : other) c = upper ? (char)toupper((unsigned char)c) : (char)tolower((unsigned char)c);
      req = replace(req, name, other);
    }
    memset(header, 0, sizeof header);
    ASSERT_EQ((int64_t)head.size() + 16, upgrade(req));
    EXPECT_EQ(head + "8jKS'y:G*Co,Wxa-", std::string(header, head.size() + 16));
  }
}

TEST_F(Handshake, DraftFormRefusals) {
  struct row {
    const char* what;
    std::string request;
  } rows[] = {
      {"no Key1", without_line(draft_request, "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n")},
      {"no Key2", without_line(draft_request, "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n")},
      {"no Origin", without_line(draft_request, "Origin: http://example.com\r\n")},
      {"no Host", without_line(draft_request, "Host: example.com\r\n")},
      {"Key1 without spaces", replace(draft_request, "4 @1  46546xW%0l 1 5", "4@146546xW%0l15")},
      {"not an upgrade at all", "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memset(header, 0, sizeof header);
    EXPECT_EQ(0, upgrade(r.request));
    EXPECT_TRUE(rest_is_zero(0));
  }
}

TEST_F(Handshake, DraftFieldsOfMoreThan127BytesAreRefused) {
  const std::string origin_prefix = "http://";
  struct row {
    const char* what;
    std::string from, to127, to128;
  } rows[] = {
      {"Origin", "http://example.com", origin_prefix + std::string(127 - origin_prefix.size(), 'o'),
       origin_prefix + std::string(128 - origin_prefix.size(), 'o')},
      {"Host", "Host: example.com", "Host: " + std::string(127, 'h'), "Host: " + std::string(128, 'h')},
      {"Key1 digits", "4 @1  46546xW%0l 1 5", "1 " + std::string(126, '9'), "1 " + std::string(127, '9')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    memset(header, 0, sizeof header);
    int64_t n = upgrade(replace(draft_request, r.from, r.to127));
    EXPECT_GT(n, 16);
    EXPECT_EQ(8u, ws.version.load());
    memset(header, 0, sizeof header);
    EXPECT_EQ(0, upgrade(replace(draft_request, r.from, r.to128)));
    EXPECT_TRUE(rest_is_zero(0));
  }
}

TEST_F(Handshake, DraftChallengeFromKeyNumbersAndLastEightBytes) {
  struct row {
    const char* key1;
    const char* key2;
    uint32_t number1, number2;
  } rows[] = {
      // digits above 4294967295 read as that value, then divide by the spaces
      {"99999999999 ", "x x", 4294967295u, 0},
      {"4 2 9 4 9 6 7 2 9 6", "x1x 0", 4294967295u / 9, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.key1);
    std::string text = replace(draft_request, "4 @1  46546xW%0l 1 5", r.key1);
    text = replace(text, "12998 5 Y3 1  .P00", r.key2);
    memset(header, 0, sizeof header);
    int64_t n = upgrade(text);
    std::string head = draft_response("http://example.com", "example.com");
    ASSERT_EQ((int64_t)head.size() + 16, n);

    uint8_t challenge[16] = {(uint8_t)(r.number1 >> 24), (uint8_t)(r.number1 >> 16), (uint8_t)(r.number1 >> 8),
                             (uint8_t)r.number1,         (uint8_t)(r.number2 >> 24), (uint8_t)(r.number2 >> 16),
                             (uint8_t)(r.number2 >> 8),  (uint8_t)r.number2};
    memcpy(challenge + 8, "^n:ds[4U", 8);
    uint8_t md5[16];
    unsigned int len = 0;
    ASSERT_EQ(1, EVP_Digest(challenge, sizeof challenge, md5, &len, EVP_md5(), nullptr));
    EXPECT_EQ(0, memcmp(md5, header + head.size(), 16));
  }
}

TEST(Base64, PaddingAndAlphabet) {
  struct row {
    std::string in;
    const char* out;
  } rows[] = {
      {"", ""},           {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.out);
    char out[16];
    memset(out, 'x', sizeof out);
    int64_t n = base64_encode((const uint8_t*)r.in.data(), (int64_t)r.in.size(), out);
    EXPECT_EQ((int64_t)strlen(r.out), n);
    EXPECT_STREQ(r.out, out);
  }
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0, base64_encode((const uint8_t*)"abc", -3, out));
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ('x', out[1]);
}

}  // namespace
