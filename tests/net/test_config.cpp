// The configuration's normalisation, printed block and usability rule, the buffer plan
// of the task table, and the printing of peer text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <fstream>
#include <string>
#include "tests/support/output_capture.h"
#include "input/commands.h"
#include <openssl/ssl.h>
#include "net/engine_shared.h"
#include "net/peer_text.h"
#include "tls/tls.h"

namespace {

config_t builtin() {
  config_t c;
  memset(&c, 0, sizeof c);
  c.listen = true;
  c.print = true;
  c.verbose = true;
  c.write = true;
  c.port_local = 81;
  c.connections = 32;
  c.packet_length_r = 4096;
  c.so_type = 1;
  c.so_protocol = 6;
  return c;
}

}  // namespace

TEST(Config, BuiltInBlockIsPrintedExactly) {
  output_capture cap;
  config_t c = builtin();
  config_normalise(&c);
  config_print(&c);
  EXPECT_EQ(cap.stdout_text(),
            ":: config ::\n"
            "  print:1, print_once:0, listen:1, write:1, connections:32\n"
            "  verbose:1, quiet:0, packet_length_r:4096\n"
            "  so_type:1, so_protocol:6\n"
            "  addr_local  :81\n"
            "  addr_remote :0\n\n"
            ":: ------ ::\n");
  EXPECT_EQ(config_usable(&c), 0);
}

TEST(Config, Normalisation) {
  struct row {
    bool listen;
    uint16_t in;
    uint16_t out;
    bool message;
  } rows[] = {
      {true, 0, 32, false}, {false, 0, 1, false}, {true, 1024, 1024, false},
      {true, 1025, 1024, true}, {true, 65535, 1024, true}, {true, 1, 1, false},
  };
  for (const row& r : rows) {
    output_capture cap;
    config_t c = builtin();
    c.listen = r.listen;
    c.connections = r.in;
    config_normalise(&c);
    EXPECT_EQ(c.connections, r.out) << r.in;
    EXPECT_EQ(cap.stdout_text(),
              r.message ? "!! N_SOCKET::config()  number of connections reduced to: 1024\n\n" : "")
        << r.in;
  }
  config_t c = builtin();
  c.print = false;
  c.print_once = true;
  config_normalise(&c);
  EXPECT_TRUE(c.print);
}

TEST(Config, QuietWithoutVerbose) {
  output_capture cap;
  config_t c = builtin();
  c.verbose = false;
  config_print(&c);
  EXPECT_EQ(cap.stdout_text(), "");
}

TEST(Config, Usable) {
  struct row {
    bool listen;
    uint16_t port_local;
    const char* remote;
    uint16_t port_remote;
    int32_t result;
  } rows[] = {
      {true, 81, "", 0, 0},         {true, 0, "", 0, -1},
      {false, 0, "10.0.0.1", 0, -1}, {false, 0, "10.0.0.1", 80, 0},
      {true, 0, "10.0.0.1", 80, 0},  {false, 81, "", 0, -1},
  };
  for (const row& r : rows) {
    config_t c = builtin();
    c.listen = r.listen;
    c.port_local = r.port_local;
    strcpy(c.addr_remote, r.remote);
    c.port_remote = r.port_remote;
    EXPECT_EQ(config_usable(&c), r.result) << r.listen << " " << r.port_local << " " << r.remote;
  }
}

TEST(BufferPlan, Table) {
  const uint64_t mib2 = 2097152;
  struct row {
    uint64_t packet;
    int32_t protocol;
    uint16_t connections;
    uint64_t packet_out;
    uint64_t slice;
    uint64_t count;
  } rows[] = {
      {4096, 6, 32, 4096, 4096, 1},            // built-in: 256 KiB in one unit
      {0, 6, 32, mib2, mib2, 64},              // 0 becomes the unit
      {5000, 6, 32, 5000, 8192, 1},            // rounded up to whole pages
      {100000, 17, 32, 65112, 65536, 2},       // capped for other protocols
      {65112, 17, 1, 65112, 65536, 1},         // no cap needed, rounded to 64 KiB
      {mib2, 6, 1024, mib2, mib2, 2048},       // 1024 tasks of a unit each
      {mib2 + 1, 6, 1, mib2, mib2, 2},         // above the unit becomes the unit
  };
  for (const row& r : rows) {
    buffer_plan_t p = plan_buffers(r.packet, r.protocol, r.connections, mib2);
    EXPECT_EQ(p.packet_length_r, r.packet_out) << r.packet;
    EXPECT_EQ(p.slice, r.slice) << r.packet;
    EXPECT_EQ(p.count, r.count) << r.packet;
  }
}

TEST(PeerText, ControlBytesAreEscaped) {
  output_capture cap;
  const char text[] = "GET / HTTP/1.1\r\n\tHost: \x1b[2Jx\x07\x7f\xc3\xa9\r\n";
  print_peer_text(text, sizeof text - 1);
  EXPECT_EQ(cap.stdout_text(), "GET / HTTP/1.1\r\n\tHost: \\x1B[2Jx\\x07\\x7F\xc3\xa9\r\n");
}

TEST(PeerText, C1ControlsBareLineBreaksAndBrokenUtf8AreEscaped) {
  struct row {
    std::string in;
    std::string out;
  } rows[] = {
      {"a\x9b" "2Jb", "a\\x9B2Jb"},                 // raw C1 (CSI)
      {"a\xc2\x9b" "2Jb", "a\\xC2\\x9B2Jb"},        // C1 as UTF-8
      {"a\xc2\x9d" "0;t\x07", "a\\xC2\\x9D0;t\\x07"},  // OSC as UTF-8
      {"a\xc2\x80\xc2\x9f\xc2\xa0", "a\\xC2\\x80\\xC2\\x9F\xc2\xa0"},  // the C1 range's ends
      {"Host: x\rFAKE", "Host: x\\x0DFAKE"},          // a bare CR overwrites the line
      {"Host: x\n!! forged", "Host: x\\x0A!! forged"},  // a bare LF starts a line
      {"a\r\r\nb\n\r", "a\\x0D\r\nb\\x0A\\x0D"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},  // whole characters pass
      {"\xc0\xaf \xed\xa0\x80 \xe2\x82", "\\xC0\\xAF \\xED\\xA0\\x80 \\xE2\\x82"},  // overlong, surrogate, cut
      {"\x80\xbf", "\\x80\\xBF"},                 // continuation bytes alone
  };
  for (const row& r : rows) {
    output_capture cap;
    print_peer_text(r.in.data(), r.in.size());
    EXPECT_EQ(cap.stdout_text(), r.out) << r.in;
  }
}

// The whole configuration step reads use_mickeys from the settings file.
TEST(Config, RegistryValueSwitchesUseMickeys) {
  char dir[] = "/tmp/swipehost-config-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string conf = std::string(dir) + "/swipehost";
  ASSERT_EQ(system(("mkdir -p " + conf).c_str()), 0);
  const char* old_xdg = getenv("XDG_CONFIG_HOME");
  std::string saved = old_xdg ? old_xdg : "";
  setenv("XDG_CONFIG_HOME", dir, 1);
  struct row {
    const char* value;
    bool expect;
  } rows[] = {
      {"dword:00000000", false}, {"dword:00000001", true}, {"\"0\"", true}, {"hex(b):00,00,00,00,00,00,00,00", true},
  };
  for (const row& r : rows) {
    std::ofstream(conf + "/HKEY_CURRENT_USER.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\quillon\\tiledeck\\pen]\r\n"
        << "\"use_mickeys\"=" << r.value << "\r\n";
    output_capture cap;
    N_SOCKET* e = (N_SOCKET*)calloc(1, sizeof(N_SOCKET));
    use_mickeys = true;
    EXPECT_EQ(e->config(nullptr), 0);
    EXPECT_EQ(use_mickeys, r.expect) << r.value;
    EXPECT_NE(cap.stdout_text().find(":: config ::\n"), std::string::npos);
    free(e);
    SSL_CTX_free(ctx_server);  // the program makes its context once; this test makes one a round
    ctx_server = nullptr;
  }
  use_mickeys = true;
  if (old_xdg)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  system((std::string("rm -rf ") + dir).c_str());
}
