#include <limits.h>
#include "input/mul_div.h"
#include "input_fixture.h"

namespace {

using commands = input_test;

struct message_case_t {
  const char* name;
  std::string msg;
  int32_t result;
  const char* injected;
};

const message_case_t message_cases[] = {
    {"comma_space_separates", "down L, up L", 0, "M0002:0,0,0 M0004:0,0,0"},
    {"line_feed_separates", "down L\nup L", 0, "M0002:0,0,0 M0004:0,0,0"},
    {"comma_line_feed_separates", "down L,\nup L", 0, "M0002:0,0,0 M0004:0,0,0"},
    {"spaces_after_separator_skipped", "down L,    up L", 0, "M0002:0,0,0 M0004:0,0,0"},
    {"bare_comma_does_not_separate", "down L,up L", 0, "M0002:0,0,0"},
    {"byte_after_comma_skipped", "down L,, up L", 0, "M0002:0,0,0"},
    {"second_line_feed_starts_word", "down L\n\nup L", 0, "M0002:0,0,0"},
    {"tab_is_not_skipped", "down L\n\tup L", 0, "M0002:0,0,0"},
    {"comma_in_last_byte", "down L,", 0, "M0002:0,0,0"},
    {"separator_at_end", "down L, ", 0, "M0002:0,0,0"},
    {"every_button", "down M, down R, down X, up M, up R, up X", 0,
     "M0020:0,0,0 M0008:0,0,0 M0080:0,0,0 M0040:0,0,0 M0010:0,0,0 M0100:0,0,0"},
    {"only_first_argument_byte_counts", "down Left, up Rx", 0, "M0002:0,0,0 M0010:0,0,0"},
    {"unknown_button_letter", "down Q, up l, down L", 0, "M0002:0,0,0"},
    {"words_are_case_sensitive", "Down L, up L", 0, "M0004:0,0,0"},
    {"unknown_word_skipped_with_argument", "hello world, down L", 0, "M0002:0,0,0"},
    {"word_prefix_is_not_a_command", "dow L, zoomx 5, scrolls 1,2, up L", 0, "M0004:0,0,0"},
    {"no_space_at_all", "downL", -1, ""},
    {"empty_message", "", -1, ""},
    {"last_word_without_space", "down L, up", -1, "M0002:0,0,0"},
    {"zoom_without_space", "zoom", -1, ""},
    {"zoom_ending_in_space", "zoom ", 0, ""},
    {"zoom_without_number", "zoom x", 0, "K17d M0800:0,0,0 M0800:0,0,0 K17u"},
    {"zoom_amount_unscaled", "zoom -360", 0, "K17d M0800:0,0,-360 M0800:0,0,0 K17u"},
    {"scroll_without_comma", "scroll 5", 0, ""},
    {"scroll_ending_in_comma", "scroll 5,", 0, ""},
    {"scroll_comma_first", "scroll ,5", 0, ""},
    {"scroll_incomplete_ends_message", "down L, scroll 5", 0, "M0002:0,0,0"},
    // The comma search runs to the message end, past separators: the next command's
    // text becomes the second number.
    {"comma_search_crosses_separator", "scroll 5, up L", 0, "M1000:0,0,5"},
    {"scroll_default_profile", "scroll 0,40", 0, "M0800:0,0,40"},
    {"scroll_zero", "scroll 0,0", 0, "M0800:0,0,0"},
    {"scroll_horizontal", "scroll -40,3", 0, "M1000:0,0,-40"},
    {"scroll_then_next_command", "scroll 0,40, down L", 0, "M0800:0,0,40 M0002:0,0,0"},
    {"scroll_second_number_white_space", "scroll 1, 2", 0, "M0800:0,0,2"},
    // The scan for the next command starts behind the second number's first byte,
    // so a separator there is found.
    {"separator_right_after_second_number", "scroll 0,4\ndown L", 0, "M0800:0,0,4 M0002:0,0,0"},
    {"scroll_signed_numbers", "scroll 0,+7, scroll 0,-7, scroll 0,  -9", 0, "M0800:0,0,7 M0800:0,0,-7 M0800:0,0,-9"},
    {"number_stops_at_other_byte", "scroll 0,12ab", 0, "M0800:0,0,12"},
    {"number_held_at_limits", "zoom 99999999999, zoom -99999999999", 0,
     "K17d M0800:0,0,2147483647 M0800:0,0,0 K17u K17d M0800:0,0,-2147483648 M0800:0,0,0 K17u"},
    {"nul_before_space_ends_word_search", std::string("zoom\0 120", 9), -1, ""},
    {"nul_at_next_command_ends_parse", std::string("down L\n\0up L", 12), 0, "M0002:0,0,0"},
    {"nul_inside_argument_is_passed_over", std::string("down L\0, up L", 13), 0, "M0002:0,0,0 M0004:0,0,0"},
};

void PrintTo(const message_case_t& c, std::ostream* os) { *os << c.name; }

class message_table : public input_test, public ::testing::WithParamInterface<message_case_t> {};

TEST_P(message_table, executes_and_returns) {
  const message_case_t& c = GetParam();
  EXPECT_EQ(run(c.msg), c.result);
  EXPECT_EQ(rec.injected(), c.injected);
}

INSTANTIATE_TEST_SUITE_P(commands, message_table, ::testing::ValuesIn(message_cases),
                         [](const ::testing::TestParamInfo<message_case_t>& i) { return std::string(i.param.name); });

TEST_F(commands, writes_nul_over_the_space_after_each_word) {
  char msg[] = "down L, up L";
  bool print = false;
  EXPECT_EQ(run_commands(&st, &print, false, msg, (int64_t)sizeof msg - 1), 0);
  EXPECT_EQ(std::string(msg, sizeof msg - 1), std::string("down\0L, up\0L", 12));
}

TEST_F(commands, zoom_uses_the_profile_key_and_tracks_the_window) {
  window_of(7, 100, L"c:\\program files\\adobe\\acrobat.exe");
  EXPECT_EQ(run("zoom 120"), 0);
  EXPECT_EQ(rec.injected(), "F7 K18d M0800:0,0,120 M0800:0,0,0 K18u");
  EXPECT_EQ(st.hwnd_last, 7u);
}

TEST_F(commands, buttons_and_motion_never_load_a_profile) {
  window_of(7, 100, L"devenv.exe");
  run("down L, up L, touchmove 5,5");
  EXPECT_EQ(rec.count(OP_WINDOW_FROM_POINT), 0u);
  EXPECT_EQ(st.hwnd_last, 0u);
}

// The long-message line: only messages over 64 bytes, and with print_once only the
// first message the task ever handles.
TEST_F(commands, long_message_line) {
  const std::string long_msg = "hello " + std::string(59, 'x');  // 65 bytes
  const std::string edge_msg = "hello " + std::string(58, 'x');  // 64 bytes

  struct step_t {
    const std::string* msg;
    bool print_once;
    bool print_before, print_after;
    const char* output;
  } steps[] = {
      {&long_msg, false, true, true, "... (truncated)\n"},
      {&edge_msg, false, true, true, ""},
      {&long_msg, false, false, false, ""},
      {&long_msg, true, true, false, "... (truncated)\n"},
      {&edge_msg, true, true, false, ""},
  };
  for (const step_t& s : steps) {
    captured_output().clear();
    std::vector<char> buf(s.msg->begin(), s.msg->end());
    buf.push_back(0);
    bool print = s.print_before;
    run_commands(&st, &print, s.print_once, buf.data(), (int64_t)s.msg->size());
    EXPECT_EQ(captured_output(), s.output) << s.msg->size() << " bytes, print_once " << s.print_once;
    EXPECT_EQ(print, s.print_after);
  }
}

TEST_F(commands, print_once_lets_only_the_first_message_through) {
  const std::string long_msg = "hello " + std::string(100, 'x');
  bool print = true;
  for (int i = 0; i < 3; i++) {
    std::vector<char> buf(long_msg.begin(), long_msg.end());
    buf.push_back(0);
    run_commands(&st, &print, true, buf.data(), (int64_t)long_msg.size());
  }
  EXPECT_EQ(captured_output(), "... (truncated)\n");
}

TEST(read_number, decimal_forms) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"42", 42},   {"-42", -42},          {"+42", 42},          {" \t\n42", 42},
      {"", 0},      {"x1", 0},             {"-", 0},             {"12,34", 12},
      {"- 5", 0},   {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN}, {"000000000000000000007", 7}, {"99999999999999999999999", INT_MAX},
  };
  for (auto& c : cases) EXPECT_EQ(read_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(mul_div, rounds_half_away_from_zero_and_fails_as_minus_one) {
  struct {
    int32_t a, b, c, result;
  } cases[] = {
      {65536, 1, 1280, 51},     {65536, 3, 1280, 154},  {65536, -1370, 1920, -46763},
      {3, 64, 128, 2},          {-3, 64, 128, -2},      {1, 1, 2, 1},
      {-1, 1, 2, -1},           {1, 1, -2, -1},         {-1, -1, 2, 1},
      {10, 64, 64, 10},         {7, 0, 64, 0},          {5, 5, 0, -1},
      {INT_MAX, 2, 1, -1},      {INT_MAX, 64, 64, INT_MAX}, {INT_MIN, 1, 1, -1},
      {65536, 1920, 1920, 65536},
  };
  for (auto& c : cases) EXPECT_EQ(mul_div(c.a, c.b, c.c), c.result) << c.a << '*' << c.b << '/' << c.c;
}

// Cursor motion over a virtual screen of two monitors: one of 1280 pixels left of the
// 1920 x 1080 primary. L = -1280, R = 1920, T = 0, B = 1080.
struct motion_case_t {
  const char* name;
  int32_t x, y;
  std::string msg;
  int32_t nx, ny;
};

const motion_case_t motion_cases[] = {
    {"plain", 500, 500, "touchmove 10,-5", 510, 495},
    {"far_past_left_goes_to_right_edge", -1260, 300, "touchmove -150,0", 1920, 300},
    {"inside_left_margin_unchanged", -1260, 300, "touchmove -110,0", -1370, 300},
    {"exactly_at_left_margin", -1280, 300, "touchmove -100,0", -1380, 300},
    {"far_past_right_goes_to_left_edge", 1910, 300, "touchmove 150,0", -1280, 300},
    {"exactly_at_right_margin", 1920, 300, "touchmove 100,0", 2020, 300},
    {"far_past_top_goes_to_bottom", 100, 10, "touchmove 0,-200", 100, 1080},
    {"far_past_bottom_goes_to_top", 100, 1070, "touchmove 0,200", 100, 0},
    {"huge_distance_does_not_wrap_around", 100, 100, "touchmove 2147483647,-2147483648", -1280, 1080},
};

void PrintTo(const motion_case_t& c, std::ostream* os) { *os << c.name; }

class motion_table : public input_test, public ::testing::WithParamInterface<motion_case_t> {
 protected:
  void SetUp() override {
    input_test::SetUp();
    rec.virtual_left = -1280;
    rec.virtual_width = 3200;
  }
};

TEST_P(motion_table, absolute_move_when_use_mickeys) {
  const motion_case_t& c = GetParam();
  rec.cursor = {c.x, c.y};
  EXPECT_EQ(run(c.msg), 0);
  char expected[64];
  snprintf(expected, sizeof expected, "M8001:%d,%d,0", mul_div(65536, c.nx, 1920), mul_div(65536, c.ny, 1080));
  EXPECT_EQ(rec.injected(), expected);
  EXPECT_EQ(rec.count(OP_SET_CURSOR), 0u);
}

TEST_P(motion_table, places_cursor_without_mickeys) {
  const motion_case_t& c = GetParam();
  use_mickeys = false;
  rec.cursor = {c.x, c.y};
  EXPECT_EQ(run(c.msg), 0);
  char expected[64];
  snprintf(expected, sizeof expected, "C%d,%d M0001:0,0,0", c.nx, c.ny);
  EXPECT_EQ(rec.injected(), expected);
}

INSTANTIATE_TEST_SUITE_P(commands, motion_table, ::testing::ValuesIn(motion_cases),
                         [](const ::testing::TestParamInfo<motion_case_t>& i) { return std::string(i.param.name); });

TEST_F(commands, motion_from_unreadable_cursor_starts_at_origin) {
  use_mickeys = false;
  rec.cursor_readable = false;
  run("touchmove 30,40");
  EXPECT_EQ(rec.injected(), "C30,40 M0001:0,0,0");
}

TEST_F(commands, successive_moves_add_up) {
  use_mickeys = false;
  rec.cursor = {100, 100};
  run("touchmove 10,0, touchmove 10,5\ntouchmove -1,-1");
  EXPECT_EQ(rec.injected(), "C110,100 M0001:0,0,0 C120,105 M0001:0,0,0 C119,104 M0001:0,0,0");
}

TEST_F(commands, absolute_move_lands_on_primary_pixel) {
  rec.cursor = {0, 0};
  run("touchmove 960,540");
  EXPECT_EQ(rec.injected(), "M8001:32768,32768,0");
}

}  // namespace
