// A backend that cannot read the cursor or see windows (Wayland, uinput) gets relative
// motion and the default wheel profile, and is never asked what it cannot answer.
#include "input/profiles.h"
#include "input_fixture.h"

namespace {

struct blind_backend : input_test {
  input_ops_t blind = input_ops_record;
  void SetUp() override {
    input_test::SetUp();
    blind.unanswered = INPUT_QUERY_CURSOR | INPUT_QUERY_WINDOWS;
    input_backend = &blind;
    // What a seeing backend would find: a window whose profile reverses the wheel.
    rec.cursor = {1900, 500};
    window_of(7, 70, L"/usr/bin/terraria");
  }
  size_t queries() const {
    size_t n = 0;
    for (auto kind : {OP_GET_CURSOR, OP_SET_CURSOR, OP_METRICS, OP_WINDOW_FROM_POINT, OP_ROOT_ANCESTOR,
                      OP_PROCESS_ID, OP_IMAGE_PATH, OP_FOREGROUND, OP_SET_FOREGROUND})
      n += rec.count(kind);
    return n;
  }
};

TEST_F(blind_backend, motion_is_relative_without_wrap_whatever_the_motion_setting) {
  for (bool mickeys : {true, false}) {
    SCOPED_TRACE(mickeys);
    rec.ops.clear();
    use_mickeys = mickeys;
    run("touchmove 150,-5, touchmove -2147483648,2147483647");
    EXPECT_EQ(rec.injected(), "M0001:150,-5,0 M0001:-2147483648,2147483647,0");
    EXPECT_EQ(queries(), 0u);
  }
}

TEST_F(blind_backend, scroll_and_zoom_keep_the_default_profile) {
  run("scroll 0,40, scroll 30,0, zoom 120");
  EXPECT_EQ(rec.injected(), "M0800:0,0,40 M1000:0,0,30 K17d M0800:0,0,120 M0800:0,0,0 K17u");
  EXPECT_EQ(queries(), 0u);
  EXPECT_EQ(st.hwnd_last, 0u);
}

TEST_F(blind_backend, a_backend_without_only_the_windows_still_wraps_the_cursor) {
  blind.unanswered = INPUT_QUERY_WINDOWS;
  use_mickeys = false;
  rec.cursor = {20, 300};
  run("touchmove -150,0, scroll 0,40");
  EXPECT_EQ(rec.injected(), "C1920,300 M0001:0,0,0 M0800:0,0,40");
  EXPECT_EQ(rec.count(OP_WINDOW_FROM_POINT), 0u);
}

}  // namespace
