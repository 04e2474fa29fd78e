// Registry export files: the parser over each encoding, value type and bad line, and
// the POSIX reader that serves the current user's keys from the file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>
#include "platform/output.h"
#include "platform/registry.h"
#include "reg_file.h"
#include "tests/support/output_capture.h"

namespace {

typedef std::vector<uint8_t> bytes_t;

std::string to_utf8(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) {
    uint32_t u = (uint32_t)c;
    if (u < 0x80) {
      s += (char)u;
    } else if (u < 0x800) {
      s += (char)(0xC0 | u >> 6);
      s += (char)(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      s += (char)(0xE0 | u >> 12);
      s += (char)(0x80 | (u >> 6 & 0x3F));
      s += (char)(0x80 | (u & 0x3F));
    } else {
      s += (char)(0xF0 | u >> 18);
      s += (char)(0x80 | (u >> 12 & 0x3F));
      s += (char)(0x80 | (u >> 6 & 0x3F));
      s += (char)(0x80 | (u & 0x3F));
    }
  }
  return s;
}

bytes_t utf16le(const std::wstring& w, bool bom) {
  bytes_t b;
  if (bom) b = {0xFF, 0xFE};
  for (wchar_t c : w) {
    uint32_t u = (uint32_t)c;
    if (u >= 0x10000) {
      uint32_t hi = 0xD800 + ((u - 0x10000) >> 10), lo = 0xDC00 + ((u - 0x10000) & 0x3FF);
      b.insert(b.end(), {(uint8_t)hi, (uint8_t)(hi >> 8), (uint8_t)lo, (uint8_t)(lo >> 8)});
    } else {
      b.insert(b.end(), {(uint8_t)u, (uint8_t)(u >> 8)});
    }
  }
  return b;
}

bytes_t utf8(const std::wstring& w, bool bom) {
  bytes_t b;
  if (bom) b = {0xEF, 0xBB, 0xBF};
  std::string s = to_utf8(w);
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

std::wstring crlf(const std::wstring& w) {
  std::wstring r;
  for (wchar_t c : w) {
    if (c == L'\n') r += L'\r';
    r += c;
  }
  return r;
}

reg_file_t parse(const bytes_t& b) {
  reg_file_t f;
  f.parse(b.data(), b.size());
  return f;
}
reg_file_t parse_text(const std::wstring& text) { return parse(utf8(text, false)); }

const std::wstring PEN = L"HKEY_CURRENT_USER\\SOFTWARE\\quillon\\tiledeck\\pen";

// One value of every kind regedit writes, with a continued hex list and escaped names.
const std::wstring GOOD =
    L"Windows Registry Editor Version 5.00\n"
    L"\n"
    L"[HKEY_CURRENT_USER\\SOFTWARE\\quillon\\tiledeck\\pen]\n"
    L"\"use_mickeys\"=dword:00000000\n"
    L"\"big\"=hex(b):01,02,03,04,05,06,07,88\n"
    L"\"text\"=\"C:\\\\dir \\\"x\\\" \x0431\x0433 \U0001F600\"\n"
    L"\"blob\"=hex:de,ad,\\\n"
    L"  be,ef,\\\n"
    L"  0a\n"
    L"\"empty\"=hex:\n"
    L"\"expand\"=hex(2):25,00,00,00\n"
    L"\"say \\\"hi\\\" \\\\ now\"=dword:FFFFFFFF\n"
    L"@=\"default\"\n"
    L"; a comment\n"
    L"\n";

struct expected_value_t {
  const wchar_t* name;
  uint32_t type;
  bytes_t data;
};

bytes_t sz(const std::wstring& w) {
  bytes_t b = utf16le(w, false);
  b.insert(b.end(), {0, 0});
  return b;
}

const std::vector<expected_value_t>& good_values() {
  static const std::vector<expected_value_t> v = {
      {L"use_mickeys", OS_REG_DWORD, {0, 0, 0, 0}},
      {L"big", OS_REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x88}},
      {L"text", OS_REG_SZ, sz(L"C:\\dir \"x\" \x0431\x0433 \U0001F600")},
      {L"blob", OS_REG_BINARY, {0xde, 0xad, 0xbe, 0xef, 0x0a}},
      {L"empty", OS_REG_BINARY, {}},
      {L"expand", 2, {0x25, 0, 0, 0}},
      {L"say \"hi\" \\ now", OS_REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {L"", OS_REG_SZ, sz(L"default")},
  };
  return v;
}

void expect_good(const reg_file_t& f) {
  EXPECT_TRUE(f.bad_lines.empty());
  ASSERT_EQ(f.keys.size(), 1u);
  const reg_key_t* k = f.find_key(PEN);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->values.size(), good_values().size());
  for (const expected_value_t& e : good_values()) {
    SCOPED_TRACE(to_utf8(e.name));
    const reg_value_t* v = k->find(e.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, e.type);
    EXPECT_EQ(v->data, e.data);
  }
}

}  // namespace

TEST(RegFile, EveryValueKindInEveryEncoding) {
  std::wstring regedit4 = L"REGEDIT4" + GOOD.substr(GOOD.find(L'\n'));
  std::wstring no_header = GOOD.substr(GOOD.find(L'\n') + 1);
  struct row {
    const char* name;
    bytes_t bytes;
  } rows[] = {
      {"UTF-8, LF", utf8(GOOD, false)},
      {"UTF-8 with BOM, CRLF", utf8(crlf(GOOD), true)},
      {"UTF-16LE with BOM, CRLF", utf16le(crlf(GOOD), true)},
      {"UTF-16LE without BOM, LF", utf16le(GOOD, false)},
      {"REGEDIT4", utf8(crlf(regedit4), false)},
      {"no header", utf8(no_header, false)},
      {"no line end at the end", utf8(GOOD.substr(0, GOOD.size() - 1), false)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    expect_good(parse(r.bytes));
  }
}

TEST(RegFile, LinesThatCannotBeReadAreNamedAndTheirValuesMissing) {
  const wchar_t* bad[] = {
      L"\"v\"=dword:123456789",   L"\"v\"=dword:",          L"\"v\"=dword:12x",      L"\"v\"=dword:-1",
      L"\"v\"=hex:0g",            L"\"v\"=hex:123",         L"\"v\"=hex:01,,02",     L"\"v\"=hex(zz):00",
      L"\"v\"=hex(b:00",          L"\"v\"=\"unterminated",  L"\"v\"=\"x\"y\"",       L"\"v\"=\"C:\\temp\"",
      L"\"v\"",                   L"\"v\"=",                L"v=dword:1",            L"\"v\"=word:1",
      L"\"v=dword:1",             L"@dword:1",              L"\"v\"=-x",             L"just text",
      L"Windows Registry Editor Version 5.00",
  };
  for (const wchar_t* line : bad) {
    SCOPED_TRACE(to_utf8(line));
    reg_file_t f = parse_text(L"Windows Registry Editor Version 5.00\n\n[" + PEN + L"]\n\"before\"=dword:1\n" +
                              line + L"\n\"after\"=dword:2\n");
    EXPECT_EQ(f.bad_lines, std::vector<uint32_t>{5});
    const reg_key_t* k = f.find_key(PEN);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->find(L"v"), nullptr);
    EXPECT_NE(k->find(L"before"), nullptr);
    EXPECT_NE(k->find(L"after"), nullptr);
  }
}

TEST(RegFile, BadSectionsAndValuesOutsideAnyKeyAreNamed) {
  reg_file_t f = parse_text(
      L"\"orphan\"=dword:1\n"        // 1: no key yet
      L"[" + PEN + L"\n"             // 2: unclosed; the values after it belong to no key
      L"\"lost\"=dword:1\n"          // 3
      L"[]\n"                        // 4
      L"[" + PEN + L"]\n"
      L"\"blob\"=hex:01,\\\n"         // 6: a continued value is named by its first line
      L"  02,zz\n"
      L"\"kept\"=dword:1\n");
  EXPECT_EQ(f.bad_lines, (std::vector<uint32_t>{1, 2, 3, 4, 6}));
  const reg_key_t* k = f.find_key(PEN);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->values.size(), 1u);
  EXPECT_NE(k->find(L"kept"), nullptr);
}

TEST(RegFile, KeysMergeAndNamesIgnoreCase) {
  reg_file_t f = parse_text(
      L"[HKEY_CURRENT_USER\\Software\\Quillon\\TileDeck\\Pen]\n"
      L"\"Use_Mickeys\"=dword:1\n"
      L"\"gone\"=dword:1\n"
      L"[HKEY_CURRENT_USER\\Software\\Other]\n"
      L"\"x\"=dword:1\n"
      L"[hkey_current_user\\software\\quillon\\tiledeck\\pen]\n"
      L"\"use_mickeys\"=dword:0\n"
      L"\"GONE\"=-\n"
      L"[HKEY_CURRENT_USER\\\x0411\x0443\x043A\x0432\x0430]\n"
      L"[-HKEY_CURRENT_USER\\SOFTWARE\\OTHER]\n");
  EXPECT_TRUE(f.bad_lines.empty());
  EXPECT_EQ(f.keys.size(), 2u);
  const reg_key_t* k = f.find_key(PEN);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->values.size(), 1u);
  ASSERT_NE(k->find(L"USE_MICKEYS"), nullptr);
  EXPECT_EQ(k->find(L"USE_MICKEYS")->data, (bytes_t{0, 0, 0, 0}));

  EXPECT_TRUE(f.has_key(L"HKEY_CURRENT_USER\\SOFTWARE\\QUILLON"));  // a parent of a written key
  EXPECT_TRUE(f.has_key(L"hkey_current_user\\\x0431\x0443\x043A\x0432\x0430"));
  EXPECT_FALSE(f.has_key(L"HKEY_CURRENT_USER\\SOFTWARE\\OTHER"));
  EXPECT_FALSE(f.has_key(L"HKEY_CURRENT_USER\\SOFTWARE\\QUILL"));  // a prefix, not a parent
  EXPECT_FALSE(f.has_key(PEN + L"\\deeper"));
}

TEST(RegFile, MalformedEncodingsDoNotLoseTheRest) {
  // Stray bytes, a lone surrogate and an odd final byte: the text around them still parses.
  bytes_t latin = utf8(L"[" + PEN + L"]\n\"a\"=\"", false);
  latin.insert(latin.end(), {0xE9, 0xFF});
  bytes_t tail = utf8(L"\"\n\"use_mickeys\"=dword:0\n", false);
  latin.insert(latin.end(), tail.begin(), tail.end());
  reg_file_t f = parse(latin);
  ASSERT_NE(f.find_key(PEN), nullptr);
  EXPECT_EQ(f.find_key(PEN)->find(L"a")->data, (bytes_t{0xE9, 0, 0xFF, 0, 0, 0}));
  EXPECT_NE(f.find_key(PEN)->find(L"use_mickeys"), nullptr);

  bytes_t wide = utf16le(L"[" + PEN + L"]\r\n\"a\"=\"", true);
  wide.insert(wide.end(), {0x00, 0xD8});  // high surrogate without its pair
  bytes_t wide_tail = utf16le(L"\"\r\n\"use_mickeys\"=dword:0\r\n", false);
  wide.insert(wide.end(), wide_tail.begin(), wide_tail.end());
  wide.push_back(0x41);
  f = parse(wide);
  ASSERT_NE(f.find_key(PEN), nullptr);
  EXPECT_EQ(f.find_key(PEN)->find(L"a")->data, (bytes_t{0xFD, 0xFF, 0, 0}));
  EXPECT_NE(f.find_key(PEN)->find(L"use_mickeys"), nullptr);

  f = parse(bytes_t{});
  EXPECT_TRUE(f.keys.empty());
  EXPECT_TRUE(f.bad_lines.empty());
}

namespace {

// A temporary configuration directory with the registry file in it.
struct RegReader : ::testing::Test {
  output_capture cap;  // the warnings printed
  std::string root;
  std::string file;
  void SetUp() override {
    char tmpl[] = "/tmp/reg_reader_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    mkdir((root + "/swipehost").c_str(), 0700);
    file = root + "/swipehost/HKEY_CURRENT_USER.reg";
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void write(const bytes_t& b) {
    std::ofstream o(file, std::ios::binary);
    o.write((const char*)b.data(), (std::streamsize)b.size());
  }
};

const wchar_t* SUBKEY = L"SOFTWARE\\quillon\\tiledeck\\pen";

}  // namespace

TEST_F(RegReader, ValuesAreServedLikeTheRegistry) {
  write(utf16le(crlf(GOOD), true));
  os_reg_key key;
  ASSERT_EQ(os_reg_open_current_user(SUBKEY, OS_KEY_QUERY_VALUE, &key), 0u);

  uint8_t data[64];
  uint32_t type = 0, size = 4;
  ASSERT_EQ(os_reg_query(key, L"use_mickeys", &type, data, &size), 0u);
  EXPECT_EQ(type, OS_REG_DWORD);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(memcmp(data, "\0\0\0\0", 4), 0);

  size = 4;  // too small for eight bytes: the size needed comes back
  EXPECT_EQ(os_reg_query(key, L"BIG", &type, data, &size), 234u);
  EXPECT_EQ(type, OS_REG_QWORD);
  EXPECT_EQ(size, 8u);
  size = 0;
  EXPECT_EQ(os_reg_query(key, L"big", nullptr, nullptr, &size), 0u);
  EXPECT_EQ(size, 8u);

  size = sizeof data;
  ASSERT_EQ(os_reg_query(key, nullptr, &type, data, &size), 0u);
  EXPECT_EQ(type, OS_REG_SZ);
  EXPECT_EQ(bytes_t(data, data + size), sz(L"default"));

  size = sizeof data;
  EXPECT_EQ(os_reg_query(key, L"absent", &type, data, &size), 2u);
  EXPECT_EQ(os_reg_query(key, L"use_mickeys", &type, data, nullptr), 87u);
  os_reg_close(key);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(RegReader, MissingFileOrKeyIsSilent) {
  os_reg_key key = (os_reg_key)&key;
  EXPECT_EQ(os_reg_open_current_user(SUBKEY, OS_KEY_QUERY_VALUE, &key), 2u);
  EXPECT_EQ(key, nullptr);
  write(utf8(L"[HKEY_CURRENT_USER\\SOFTWARE\\other]\n\"use_mickeys\"=dword:0\n"
             L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\quillon\\tiledeck\\pen]\n\"use_mickeys\"=dword:0\n",
             false));
  EXPECT_EQ(os_reg_open_current_user(SUBKEY, OS_KEY_QUERY_VALUE, &key), 2u);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(RegReader, BadLineIsWarnedWithFileAndLineAndItsValueIsMissing) {
  write(utf8(L"Windows Registry Editor Version 5.00\r\n\r\n[" + PEN +
                 L"]\r\n\"other\"=dword:1\r\n\r\n; next\r\n\"use_mickeys\"=dword:0000000g\r\n",
             true));
  os_reg_key key;
  ASSERT_EQ(os_reg_open_current_user(SUBKEY, OS_KEY_QUERY_VALUE, &key), 0u);
  EXPECT_EQ(cap.text(), "!! " + file + ":7: cannot read this line, ignored\n");
  uint8_t data[4];
  uint32_t type, size = 4;
  EXPECT_EQ(os_reg_query(key, L"use_mickeys", &type, data, &size), 2u);
  EXPECT_EQ(os_reg_query(key, L"other", &type, data, &size), 0u);
  os_reg_close(key);
}

TEST_F(RegReader, FileIsFoundUnderHomeWhenTheConfigDirectoryIsUnsetOrRelative) {
  write(utf8(L"[" + PEN + L"]\n\"use_mickeys\"=dword:0\n", false));
  // $HOME/.config is the configuration directory then.
  std::string home = root + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(symlink(root.c_str(), (home + "/.config").c_str()), 0);
  const char* old_home = getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  for (const char* config : {(const char*)nullptr, "relative/dir"}) {
    if (config)
      setenv("XDG_CONFIG_HOME", config, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    os_reg_key key;
    EXPECT_EQ(os_reg_open_current_user(SUBKEY, OS_KEY_QUERY_VALUE, &key), 0u) << (config ? config : "unset");
    os_reg_close(key);
  }
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(RegReader, SomethingOtherThanAFileIsNotWaitedOn) {
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);  // opening a pipe for reading would block
  os_reg_key key;
  EXPECT_EQ(os_reg_open_current_user(SUBKEY, OS_KEY_QUERY_VALUE, &key), 2u);
  EXPECT_EQ(cap.text(), "!! " + file + ": cannot read this file, ignored\n");
}
