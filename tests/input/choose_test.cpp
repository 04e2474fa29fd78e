#include <stdlib.h>
#include "input/profiles.h"
#include "input_fixture.h"

namespace {

using choosing = input_test;

TEST_F(choosing, named_backends) {
  struct {
    const char* name;
    int result;
    const input_ops_t* chosen;  // null: left as it was
    bool says_why;
    const char* what;  // the start-up line's description of the backend in use
  } cases[] = {
      {"log", 0, &input_ops_log, false, "the console: commands are printed instead of injected"},
      {"discard", 0, &input_ops_discard, false, "nothing: commands are dropped"},
      {"record", 2, nullptr, true, ""},
      {"X11", 2, nullptr, true, ""},
      {"", 2, nullptr, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    captured_output().clear();
    input_backend = &input_ops_record;
    EXPECT_EQ(input_choose(c.name), c.result);
    EXPECT_EQ(input_backend, c.chosen ? c.chosen : &input_ops_record);
    if (c.says_why)
      EXPECT_EQ(captured_output(), std::string("!! input: unknown input backend \"") + c.name +
                                       "\" (win32, x11, wlr, portal, uinput, log or discard)\n");
    else
      EXPECT_EQ(captured_output(), std::string(":: input: ") + c.name + " (" + c.what + ")\n");
  }
}

TEST_F(choosing, without_display_x11_fails_and_default_falls_back_to_log) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  input_backend = &input_ops_record;
  EXPECT_EQ(input_choose("x11"), 2);
  EXPECT_EQ(input_backend, &input_ops_record);
  EXPECT_EQ(captured_output().rfind("!! input: cannot inject into an X display (", 0), 0u) << captured_output();

  captured_output().clear();
  EXPECT_EQ(input_choose(nullptr), 0);
  EXPECT_EQ(input_backend, &input_ops_log);
  const std::string& line = captured_output();
  EXPECT_EQ(line.rfind(":: input: no X display (", 0), 0u) << line;
  EXPECT_NE(line.find("), commands are printed instead of injected\n"), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST_F(choosing, log_prints_each_injected_operation) {
  ASSERT_EQ(input_choose("log"), 0);
  input_ops_log.set_cursor_pos(&st, 100, 200);
  captured_output().clear();
  use_mickeys = false;
  run("down L, touchmove 10,-5, zoom 120");
  EXPECT_EQ(captured_output(),
            "input: mouse flags 0x0002 dx 0 dy 0 data 0\n"
            "input: cursor 110,195\n"
            "input: mouse flags 0x0001 dx 0 dy 0 data 0\n"
            "input: key vk 17 flags 0x0000\n"
            "input: mouse flags 0x0800 dx 0 dy 0 data 120\n"
            "input: mouse flags 0x0800 dx 0 dy 0 data 0\n"
            "input: key vk 17 flags 0x0002\n");
}

TEST_F(choosing, log_follows_the_cursor_over_its_nominal_screen) {
  ASSERT_EQ(input_choose("log"), 0);
  input_ops_log.set_cursor_pos(&st, 100, 200);
  run("touchmove 860,340");  // absolute, to the middle of 1920 x 1080
  input_point_t pt;
  ASSERT_EQ(input_ops_log.get_cursor_pos(&st, &pt), 0);
  EXPECT_EQ(pt.x, 960);
  EXPECT_EQ(pt.y, 540);
  input_ops_log.mouse_event(&st, MOUSE_MOVE, 5000, -5000, 0);
  ASSERT_EQ(input_ops_log.get_cursor_pos(&st, &pt), 0);
  EXPECT_EQ(pt.x, 1919);
  EXPECT_EQ(pt.y, 0);
}

}  // namespace
