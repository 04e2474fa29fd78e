// The keyboard words on the recording desktop, and what a connection leaves held.
#include <string>
#include "input/held_input.h"
#include "input/keys.h"
#include "input/text_decode.h"
#include "input_fixture.h"

namespace {

using keyboard = input_test;

struct key_case_t {
  const char* name;
  std::string msg;
  const char* injected;
};

const key_case_t key_cases[] = {
    {"named_key", "key Enter", "Enter/d Enter/u"},
    {"modifiers_in_order_released_in_reverse", "key ctrl+shift+Escape",
     "ctrl/d shift/d Escape/d Escape/u shift/u ctrl/u"},
    {"names_ignore_case_and_aliases", "key CTRL+esc, key Control+C, key pgdn", "ctrl/d Escape/d Escape/u ctrl/u "
     "ctrl/d c/d c/u ctrl/u PageDown/d PageDown/u"},
    {"modifier_alone", "key super", "super/d super/u"},
    {"function_media_and_browser_keys", "key F24, key VolumeUp, key PlayPause, key Back",
     "F24/d F24/u VolumeUp/d VolumeUp/u PlayPause/d PlayPause/u Back/d Back/u"},
    {"unknown_name_does_nothing", "key ctrl+nosuch, key F25, key Enter", "Enter/d Enter/u"},
    {"empty_parts_do_nothing", "key ctrl+, key +c, key ctrl++c, key Tab", "Tab/d Tab/u"},
    {"same_key_twice_pressed_once", "key shift+shift+a", "shift/d a/d a/u shift/u"},
    {"trailing_blank_and_carriage_return", "key Enter \r\ndown L", "Enter/d Enter/u M0002:0,0,0"},
    {"bare_comma_stays_in_the_name", "key a,b, key Tab", "Tab/d Tab/u"},
    {"argument_ends_at_line_feed", "key Tab\nkey Enter", "Tab/d Tab/u Enter/d Enter/u"},
    {"empty_argument_before_separator", "key , down L", "M0002:0,0,0"},
    {"keydown_holds_across_commands", "keydown alt, key Tab, key Tab, keyup alt",
     "alt/d Tab/d Tab/u Tab/d Tab/u alt/u"},
    // A key held by keydown is neither pressed again nor let go by a combination.
    {"combination_leaves_a_held_key_down", "keydown ctrl, key ctrl+c, keyup ctrl", "ctrl/d c/d c/u ctrl/u"},
    {"keyup_of_a_key_not_held", "keyup alt, keyup nosuch", ""},
    {"keydown_takes_one_key_only", "keydown ctrl+c, keydown nosuch", ""},
    {"keydown_again_repeats", "keydown a, keydown a, keyup a, keyup a", "a/d a/d a/u"},
    {"text_ascii", "text Hi!", "U+0048 U+0069 U+0021"},
    {"text_percent_encoded", "text h%C3%A9%2C%20%D0%B6%E2%86%92", "U+0068 U+00E9 U+002C U+0020 U+0436 U+2192"},
    {"text_outside_the_basic_plane", "text %F0%9F%98%80%f0%9f%98%81", "U+1F600 U+1F601"},
    {"text_plus_is_a_plus", "text 1+1", "U+0031 U+002B U+0031"},
    {"text_line_feed_and_tab_are_keys", "text a%0D%0Ab%09c", "U+0061 Enter/d Enter/u U+0062 Tab/d Tab/u U+0063"},
    {"text_other_controls_skipped", "text a%1B%5B2J%7F%C2%9B%00b", "U+0061 U+005B U+0032 U+004A U+0062"},
    {"text_malformed_escapes_skipped", "text a%zz%4gb%", "U+0061 U+007A U+007A U+0067 U+0062"},
    {"text_cut_escape_at_end", "text a%4", "U+0061"},
    {"text_invalid_utf8_skipped",
     "text %C3x%80y%C0%AFz%ED%A0%80%F4%90%80%80%F0%9F%98w%FF!",
     "U+0078 U+0079 U+007A U+0077 U+0021"},
    {"text_raw_utf8_bytes", "text \xC3\xA9\xF0\x9F\x98\x80", "U+00E9 U+1F600"},
    {"text_then_next_command", "text ab, down L", "U+0061 U+0062 M0002:0,0,0"},
    {"text_empty_argument", "text , up L", "M0004:0,0,0"},
    {"words_are_case_sensitive", "Key Enter, TEXT a, keydown a", "a/d"},
};

void PrintTo(const key_case_t& c, std::ostream* os) { *os << c.name; }

class key_table : public input_test, public ::testing::WithParamInterface<key_case_t> {};

TEST_P(key_table, injects) {
  const key_case_t& c = GetParam();
  EXPECT_EQ(run(c.msg), 0);
  EXPECT_EQ(rec.injected(), c.injected);
}

INSTANTIATE_TEST_SUITE_P(keyboard, key_table, ::testing::ValuesIn(key_cases),
                         [](const ::testing::TestParamInfo<key_case_t>& i) { return std::string(i.param.name); });

TEST_F(keyboard, keyboard_words_need_their_space) {
  EXPECT_EQ(run("key Enter, text"), -1);
  EXPECT_EQ(rec.injected(), "Enter/d Enter/u");
}

TEST_F(keyboard, one_message_types_a_bounded_number_of_characters) {
  // Two text commands share the bound; line feeds count as characters.
  std::string half(TEXT_MAX_PER_MESSAGE / 2, 'a');
  EXPECT_EQ(run("text " + half + "%0A, text " + half + "bbb, key Tab"), 0);
  EXPECT_EQ(rec.count(OP_CODE_POINT), TEXT_MAX_PER_MESSAGE - 1);
  EXPECT_EQ(rec.injected().find("U+0062"), std::string::npos);
  // Named keys are not text: the key after the dropped text still comes.
  EXPECT_NE(rec.injected().find("Tab/d Tab/u"), std::string::npos);
  rec.reset();
  EXPECT_EQ(run("text bbb"), 0);
  EXPECT_EQ(rec.injected(), "U+0062 U+0062 U+0062");
}

TEST_F(keyboard, keys_held_across_messages_until_keyup) {
  run("keydown alt");
  run("key Tab");
  run("keyup alt");
  EXPECT_EQ(rec.injected(), "alt/d Tab/d Tab/u alt/u");
  EXPECT_EQ(st.held.key_count, 0);
}

TEST_F(keyboard, close_releases_keys_last_first_then_buttons) {
  run("down L, down R, up R, keydown ctrl, keydown alt, down X");
  run("keydown shift, keyup alt, text a");
  rec.reset();
  release_held_at_close(&st);
  EXPECT_EQ(rec.injected(), "shift/u ctrl/u M0004:0,0,0 M0100:0,0,0");
  rec.reset();
  release_held_at_close(&st);
  EXPECT_EQ(rec.injected(), "");
}

TEST_F(keyboard, buttons_released_by_up_are_not_released_again) {
  // "up" without "down" still reaches the desktop as it always did.
  run("down L, down L, up L, up M");
  EXPECT_EQ(rec.injected(), "M0002:0,0,0 M0002:0,0,0 M0004:0,0,0 M0040:0,0,0");
  rec.reset();
  release_held_at_close(&st);
  EXPECT_EQ(rec.injected(), "");
}

TEST_F(keyboard, keydown_beyond_the_record_presses_nothing) {
  // Letters and digits: more distinct keys than the record holds.
  std::string msg;
  for (int c = 'a'; c < 'a' + (int)INPUT_HELD_KEYS_MAX + 2; c++) msg += std::string("keydown ") + (char)c + ", ";
  run(msg);
  EXPECT_EQ(rec.count(OP_NAMED_KEY), INPUT_HELD_KEYS_MAX);
  rec.reset();
  release_held_at_close(&st);
  EXPECT_EQ(rec.count(OP_NAMED_KEY), INPUT_HELD_KEYS_MAX);
}

TEST(key_names, every_row_is_its_id_and_every_name_finds_it) {
  for (uint16_t id = 1; id < KEYID_COUNT; id++) {
    const key_row_t* row = key_row((key_id_t)id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->id, id);
    ASSERT_NE(row->names[0], nullptr) << id;
    EXPECT_NE(row->keysym, 0u) << row->names[0];
    EXPECT_NE(row->vk, 0u) << row->names[0];
    EXPECT_NE(row->evdev, 0u) << row->names[0];
    for (size_t k = 0; k < KEY_NAMES_MAX && row->names[k]; k++) {
      std::string name = row->names[k];
      EXPECT_EQ(key_by_name(name.data(), name.size()), id) << name;
      for (char& c : name) c = (char)toupper((unsigned char)c);
      EXPECT_EQ(key_by_name(name.data(), name.size()), id) << name;
    }
  }
  EXPECT_EQ(key_row(KEYID_NONE), nullptr);
  EXPECT_EQ(key_row(KEYID_COUNT), nullptr);
  EXPECT_EQ(key_by_name("Ente", 4), KEYID_NONE);
  EXPECT_EQ(key_by_name("Enter", 4), KEYID_NONE);
  EXPECT_EQ(key_by_name("Enterx", 6), KEYID_NONE);
  EXPECT_EQ(key_by_name("", 0), KEYID_NONE);
}

TEST(key_names, windows_extended_flag_where_the_key_needs_it) {
  const key_id_t extended[] = {KEYID_LEFT, KEYID_UP, KEYID_INSERT, KEYID_DELETE, KEYID_HOME, KEYID_END,
                               KEYID_PAGE_UP, KEYID_PAGE_DOWN, KEYID_RIGHT_CTRL, KEYID_RIGHT_ALT};
  const key_id_t plain[] = {KEYID_A, KEYID_ENTER, KEYID_CTRL, KEYID_SHIFT, KEYID_RIGHT_SHIFT, KEYID_F1};
  for (key_id_t k : extended) EXPECT_EQ(key_row(k)->vk_extended, 1) << key_row(k)->names[0];
  for (key_id_t k : plain) EXPECT_EQ(key_row(k)->vk_extended, 0) << key_row(k)->names[0];
}

TEST(text_decode, utf8_lengths_and_rejections) {
  struct {
    const char* bytes;
    size_t n;
    uint32_t cp;
    size_t used;
  } cases[] = {
      {"A", 1, 'A', 1},
      {"\xC2\x80", 2, 0x80, 2},
      {"\xDF\xBF", 2, 0x7FF, 2},
      {"\xE0\xA0\x80", 3, 0x800, 3},
      {"\xEF\xBF\xBD", 3, 0xFFFD, 3},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\xC1\xBF", 2, NOT_A_CODE_POINT, 1},          // overlong
      {"\xE0\x9F\xBF", 3, NOT_A_CODE_POINT, 1},      // overlong
      {"\xF0\x8F\xBF\xBF", 4, NOT_A_CODE_POINT, 1},  // overlong
      {"\xED\xBF\xBF", 3, NOT_A_CODE_POINT, 1},      // surrogate
      {"\xF4\x90\x80\x80", 4, NOT_A_CODE_POINT, 1},  // past U+10FFFF
      {"\xE2\x86", 2, NOT_A_CODE_POINT, 1},          // cut
      {"\xE2\x41\x92", 3, NOT_A_CODE_POINT, 1},      // not a continuation
      {"\xBF", 1, NOT_A_CODE_POINT, 1},
  };
  for (auto& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(utf8_next((const uint8_t*)c.bytes, c.n, &cp), c.used) << c.bytes;
    EXPECT_EQ(cp, c.cp) << c.bytes;
  }
}

}  // namespace

namespace {

// The log backend shows every key and character on a line of its own; what a peer sent
// never reaches the terminal as a control byte.
TEST_F(keyboard, log_lines_carry_no_control_bytes) {
  input_backend = &input_ops_log;
  run("key ctrl+c, text a%1B%C2%9B%E2%80%AE%F0%9F%98%80");
  input_ops_log.type_code_point(&st, 0x1B);
  input_ops_log.type_code_point(&st, 0x9B);
  const std::string& out = captured_output();
  for (unsigned char c : out) EXPECT_TRUE(c == '\n' || c >= 0x20) << (int)c;
  EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
  for (const char* line : {"input: key ctrl down\n", "input: key c down\n", "input: key c up\n",
                           "input: key ctrl up\n", "input: text U+0061 \"a\"\n", "input: text U+1F600",
                           "input: text U+001B\n", "input: text U+009B\n", "input: text U+202E\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
}

}  // namespace
