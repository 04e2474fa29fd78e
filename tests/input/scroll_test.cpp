#include "input/profiles.h"
#include "input_fixture.h"

namespace {

struct scroll_step_t {
  int32_t dx, dy;
  const char* injected;  // by this step alone
  int32_t acc_h, acc_v;  // after it
};

struct scroll_case_t {
  const char* name;
  const wchar_t* path;  // image of the window under the cursor; null: no window
  std::vector<scroll_step_t> steps;
};

const scroll_case_t scroll_cases[] = {
    {"default_passes_through",
     nullptr,
     {{0, 40, "M0800:0,0,40", 0, 0}, {0, 0, "M0800:0,0,0", 0, 0}, {-7, 3, "M1000:0,0,-7", 0, 0}}},
    {"equal_magnitudes_are_vertical", nullptr, {{5, -5, "M0800:0,0,-5", 0, 0}}},
    {"devenv_adds_up_to_threshold",
     L"c:\\vs\\devenv.exe",
     {{0, 1, "", 0, 2}, {0, 1, "M0800:0,0,4", 0, 0}}},
    {"devenv_direction_change_discards",
     L"c:\\vs\\devenv.exe",
     {{0, 3, "M0800:0,0,6", 0, 0}, {0, -1, "", 0, -2}, {0, 1, "", 0, 2}, {0, 1, "M0800:0,0,4", 0, 0}}},
    {"devenv_horizontal_multiplier",
     L"c:\\vs\\devenv.exe",
     {{3, 0, "M1000:0,0,24", 0, 0}}},
    {"zero_amount_discards",
     L"c:\\vs\\devenv.exe",
     {{0, 1, "", 0, 2}, {0, 0, "", 0, 0}, {0, 1, "", 0, 2}}},
    {"visio_horizontal_through_shift",
     L"c:\\office\\visio.exe",
     {{10, 0, "", 10, 0}, {10, 0, "", 20, 0}, {10, 0, "", 30, 0}, {10, 0, "", 40, 0},
      {10, 0, "", 50, 0}, {10, 0, "", 60, 0}, {10, 0, "K16d M0800:0,0,-70 K16u", 0, 0}}},
    {"visio_exactly_at_threshold",
     L"c:\\office\\visio.exe",
     {{-64, 0, "K16d M0800:0,0,64 K16u", 0, 0}}},
    {"terraria_reversed_and_doubled",
     L"c:\\games\\terraria.exe",
     {{0, 10, "", 0, -20}, {0, 10, "", 0, -40}, {0, 10, "", 0, -60}, {0, 10, "", 0, -80},
      {0, 10, "", 0, -100}, {0, 10, "M0800:0,0,-120", 0, 0}}},
    // An injection on one axis clears what the other axis had gathered.
    {"injection_clears_both_axes",
     L"c:\\tools\\notepad++.exe",
     {{5, 0, "", 5, 0}, {0, 4, "", 5, 8}, {0, 4, "M0800:0,0,16", 0, 0}, {5, 0, "", 5, 0}}},
    // The axis not in use keeps its accumulation while the other stays below threshold.
    {"axes_accumulate_apart",
     L"c:\\tools\\notepad++.exe",
     {{5, 0, "", 5, 0}, {0, -4, "", 5, -8}, {6, 1, "", 11, -8}, {5, 0, "M1000:0,0,16", 0, 0}}},
    {"rounding_of_scaled_amounts",
     L"c:\\atc\\pidgin.exe",  // 32/64: halves, rounded away from zero
     {{0, 1, "", 0, 1}, {0, 3, "", 0, 3}, {0, 25, "M0800:0,0,16", 0, 0}, {0, -3, "", 0, -2}}},
    {"huge_amounts_do_not_overflow",
     L"c:\\games\\terraria.exe",
     {{0, 10, "", 0, -20}, {0, 1073741823, "M0800:0,0,-2147483647", 0, 0}}},
    {"huge_negated_amount_fits",
     L"c:\\office\\visio.exe",
     {{-2147483647, 0, "K16d M0800:0,0,2147483647 K16u", 0, 0}}},
};

void PrintTo(const scroll_case_t& c, std::ostream* os) { *os << c.name; }

class scroll_table : public input_test, public ::testing::WithParamInterface<scroll_case_t> {};

TEST_P(scroll_table, steps) {
  const scroll_case_t& c = GetParam();
  if (c.path) window_of(10, 100, c.path);
  rec.foreground = 10;
  for (size_t i = 0; i < c.steps.size(); i++) {
    const scroll_step_t& s = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << ": " << s.dx << "," << s.dy);
    rec.ops.clear();
    scroll(&st, s.dx, s.dy);
    EXPECT_EQ(rec.injected(), s.injected);
    EXPECT_EQ(st.acc_h, s.acc_h);
    EXPECT_EQ(st.acc_v, s.acc_v);
  }
}

INSTANTIATE_TEST_SUITE_P(scroll, scroll_table, ::testing::ValuesIn(scroll_cases),
                         [](const ::testing::TestParamInfo<scroll_case_t>& i) { return std::string(i.param.name); });

using scrolling = input_test;

TEST_F(scrolling, new_window_brings_new_profile_and_keeps_accumulators) {
  window_of(10, 100, L"c:\\vs\\devenv.exe");
  rec.foreground = 10;
  scroll(&st, 0, 1);
  EXPECT_EQ(st.acc_v, 2);
  window_of(20, 200, L"c:\\games\\terraria.exe");
  rec.ops.clear();
  scroll(&st, 0, -1);  // s = 2 under terraria: same direction, adds up
  EXPECT_EQ(st.acc_v, 4);
  EXPECT_EQ(st.mul_v, -128);
  EXPECT_EQ(rec.injected(), "F20");
}

}  // namespace
