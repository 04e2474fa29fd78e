// The settings file: what a line becomes, the warning for a bad one, and how the file and
// the command line combine.
#include "app/settings_file.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <deque>
#include <string>
#include <vector>
#include "tests/support/output_capture.h"

namespace {

// The options hold pointers to strings, so the file is released together with them, after the
// checks have read them.
struct parsed {
  options_t o;
  settings_file_t file;
  std::string out;
  ~parsed() { file.release(); }
};

// Parses text as the file F (settings folder /cfg), then applies it under the given
// command line.
void parse(parsed* p, const std::string& text, std::vector<const char*> command = {}) {
  // A deque leaves existing strings where they are when it grows; a vector would move them and
  // break the pointers of earlier parses still in use.
  static std::deque<std::string> keep;  // the settings point into the text
  keep.push_back(text);
  output_capture cap;
  p->file = settings_file_t{"F", "/cfg", nullptr, 0, 0, nullptr, 0, 0};
  std::string& t = keep.back();
  t.push_back(0);
  EXPECT_EQ(p->file.parse(&t[0], t.size() - 1), 0);
  std::vector<char*> argv{(char*)"swipehost"};
  for (const char* a : command) argv.push_back((char*)a);
  // Parsed on its own first: apply() takes both this result and the raw arguments, to let the
  // command line override the file.
  options_t from_command;
  EXPECT_EQ(parse_options((int)argv.size(), argv.data(), &from_command), OPTIONS_RUN);
  p->file.apply(&p->o, &from_command, (int)argv.size(), argv.data());
  p->out = cap.stdout_text();
}

// A std::string can't be built from null, so an unset option shows as text and fails the
// comparison plainly.
std::string str(const char* s) { return s ? s : "(null)"; }

TEST(SettingsFile, GoodLinesAreUsedAndEachBadLineGetsOneWarning) {
  parsed p;
  parse(&p,
      "\xEF\xBB\xBF# a comment after the byte-order mark\n"
      "; another\n"
      "\n"
      "port = 8081\n"
      "bogus = 1\n"
      "connections = 0\n"
      "address =\n"
      "quiet = maybe\n"
      "help\n"
      "  input = log  \r\n"
      "secret=abc_DEF-1.~\n"
      "port = 9000\n"
      "upgrade-timeout = 5");  // the last line has no line end
  EXPECT_EQ(p.out,
            "!! F:5: unknown setting 'bogus'; line ignored\n"
            "!! F:6: --connections needs a number from 1 to 1024: '0'; line ignored\n"
            "!! F:7: address needs a value; line ignored\n"
            "!! F:8: quiet takes yes or no; line ignored\n"
            "!! F:9: unknown setting 'help'; line ignored\n");
  EXPECT_EQ(p.file.bad_lines, 5u);
  EXPECT_TRUE(p.o.config.has_port);
  EXPECT_EQ(p.o.config.port, 9000);  // a later line wins
  // A refused line leaves its option as if unset, without undoing the lines around it.
  EXPECT_FALSE(p.o.config.has_connections);
  EXPECT_FALSE(p.o.config.has_address);
  EXPECT_FALSE(p.o.config.quiet);
  EXPECT_EQ(str(p.o.input), "log");
  EXPECT_EQ(str(p.o.secret), "abc_DEF-1.~");
  // The file gives seconds, the config keeps milliseconds: 5 becomes 5000.
  EXPECT_EQ(p.o.config.upgrade_timeout_ms, 5000u);
}

TEST(SettingsFile, SwitchesAndTheLastWordOnThem) {
  // A bare name means yes; with two lines the later one decides, in both directions.
  struct row {
    const char* text;
    bool quiet;
  } rows[] = {
      {"quiet\n", true},
      {"quiet = yes\n", true},
      {"quiet = 1\n", true},
      {"quiet\nquiet = no\n", false},
      {"quiet = off\nquiet = on\n", true},
      {"quiet = false\n", false},
  };
  for (const row& r : rows) {
    parsed p;
  parse(&p, r.text);
    EXPECT_EQ(p.o.config.quiet, r.quiet) << r.text;
    EXPECT_EQ(p.out, "") << r.text;
  }
}

TEST(SettingsFile, TheCommandLineWins) {
  parsed p;
  parse(&p, "port = 8081\ninput = log\norigin = http://a.example\norigin = http://b.example\n",
                   {"--port", "9001", "--origin", "http://c.example"});
  EXPECT_EQ(p.o.config.port, 9001);
  EXPECT_EQ(str(p.o.input), "log");  // not on the command line: the file's
  // An origin on the command line replaces the file's whole list instead of adding to it.
  ASSERT_EQ(p.o.origin_count, 1u);
  EXPECT_EQ(str(p.o.origins[0]), "http://c.example");

  parsed q;
  parse(&q, "origin = http://a.example\norigin = http://b.example\n", {"--quiet"});
  ASSERT_EQ(q.o.origin_count, 2u);
  EXPECT_EQ(str(q.o.origins[1]), "http://b.example");
  EXPECT_TRUE(q.o.config.quiet);
}

TEST(SettingsFile, ValuesThatFailOnlyTogetherAreCaughtAtTheirLine) {
  std::string text;
  for (int i = 0; i < 17; i++) text += "origin = http://h" + std::to_string(i) + ".example\n";
  parsed p;
  parse(&p, text);
  EXPECT_EQ(p.out, "!! F:17: --origin given too often: 'http://h16.example'; line ignored\n");
  EXPECT_EQ(p.o.origin_count, 16u);
}

// A relative name in the file gets the folder in front; an absolute one is kept, and one from the
// command line stays as typed.
TEST(SettingsFile, RelativeCertificateNamesAreTakenFromTheSettingsFolder) {
  struct row {
    const char* text;
    std::vector<const char*> command;
    const char* cert;
  } rows[] = {
      {"cert = swipehost.pem\n", {}, "/cfg/swipehost.pem"},
      {"cert = /etc/ssl/desk.pem\n", {}, "/etc/ssl/desk.pem"},
      {"cert = /etc/ssl/desk.pem\n", {"--cert", "mine.pem"}, "mine.pem"},
  };
  for (const row& r : rows) {
    parsed p;
    parse(&p, r.text, r.command);
    EXPECT_EQ(str(p.o.cert_file), r.cert) << r.text;
  }
}

TEST(SettingsFile, AZeroByteSpoilsOnlyItsLine) {
  parsed p;
  // The length has to be given, or the string would end at the zero byte after 80. The spoiled
  // line must not be read as port 80.
  parse(&p, std::string("port = 80\0 81\nquiet\n", 20));
  EXPECT_EQ(p.out, "!! F:1: a zero byte in the line; line ignored\n");
  EXPECT_FALSE(p.o.config.has_port);
  EXPECT_TRUE(p.o.config.quiet);
}

class SettingsFileLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/swipehost-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    dir = home + "/swipehost";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    // Points the lookup at the temporary folder, so the settings of the user running the tests
    // play no part.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    // unlink takes a regular file or a FIFO, rmdir a directory of that name; the call that doesn't
    // fit fails and is ignored. The folders have to be empty before they can be removed.
    unlink((dir + "/swipehost.conf").c_str());
    rmdir((dir + "/swipehost.conf").c_str());
    rmdir(dir.c_str());
    rmdir(home.c_str());
    unsetenv("XDG_CONFIG_HOME");
  }
  std::string load(options_t* o, std::vector<const char*> command = {}) {
    std::vector<char*> argv{(char*)"swipehost"};
    for (const char* a : command) argv.push_back((char*)a);
    output_capture cap;
    EXPECT_EQ(parse_options((int)argv.size(), argv.data(), o), OPTIONS_RUN);
    settings_file_load(o, (int)argv.size(), argv.data());
    return cap.stdout_text();
  }
  std::string home, dir;
};

TEST_F(SettingsFileLoad, ReadsTheUsersFileWhenThereIsOne) {
  options_t o;
  EXPECT_EQ(load(&o), "");  // no file: nothing said, nothing set
  EXPECT_FALSE(o.config.has_port);

  std::string path = dir + "/swipehost.conf";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("port = 8082\ncert = desk.pem\n", f);
  fclose(f);
  EXPECT_EQ(load(&o, {"--quiet"}), ":: settings from " + path + "\n");
  EXPECT_EQ(o.config.port, 8082);
  EXPECT_TRUE(o.config.quiet);
  EXPECT_EQ(str(o.cert_file), dir + "/desk.pem");
}

TEST_F(SettingsFileLoad, WhatIsNotARegularFileIsNamedAndLeftAlone) {
  std::string path = dir + "/swipehost.conf";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);  // opening it must not wait for a writer
  options_t o;
  // A bad file is no reason to stop: the warning is printed and the command line's port still
  // holds.
  EXPECT_EQ(load(&o, {"--port", "9"}), "!! " + path + ": cannot read this file, ignored\n");
  EXPECT_EQ(o.config.port, 9);
}

}  // namespace
