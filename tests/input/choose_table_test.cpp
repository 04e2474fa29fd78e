// The default choice of backend as a table of sessions and of what can be opened.
#include <string>
#include "input/input_choose.h"
#include "input_fixture.h"

namespace {

// Stand-ins for the real ways: each opens or fails as the case says.
const char* usable = "";
int open_named(const char* name, const char** why) {
  if (strstr(usable, name)) return 0;
  *why = "not here";
  return -1;
}
int open_win32(const char** why) { return open_named("win32", why); }
int open_x11(const char** why) { return open_named("x11", why); }
int open_wlr(const char** why) { return open_named("wlr", why); }
int open_portal(const char** why) { return open_named("portal", why); }
int open_uinput(const char** why) { return open_named("uinput", why); }

input_ops_t ops_win32 = input_ops_record, ops_x11 = input_ops_record, ops_wlr = input_ops_record,
            ops_portal = input_ops_record, ops_uinput = input_ops_record;

const input_way_t ways[] = {
    {"win32", &ops_win32, open_win32, INPUT_AUTO_X11, "a Windows desktop"},
    {"x11", &ops_x11, open_x11, INPUT_AUTO_X11, "an X display"},
    {"wlr", &ops_wlr, open_wlr, INPUT_AUTO_WAYLAND, "the compositor"},
    {"portal", &ops_portal, open_portal, INPUT_AUTO_WAYLAND, "the portal"},
    {"uinput", &ops_uinput, open_uinput, INPUT_AUTO_WAYLAND, "the kernel"},
    {"log", &input_ops_log, nullptr, 0, "the console"},
};
const size_t way_count = sizeof ways / sizeof ways[0];

using default_choice = input_test;

TEST_F(default_choice, follows_the_session) {
  struct {
    const char* session;
    const char* usable;
    const input_ops_t* chosen;
    const char* line;
  } cases[] = {
      {"x11", "win32 x11 wlr uinput", &ops_win32, ":: input: win32 (a Windows desktop)\n"},
      {"x11", "x11 wlr uinput", &ops_x11, ":: input: x11 (an X display)\n"},
      // Outside Wayland nothing but X is tried: uinput on a bare console is asked for by name.
      {"x11", "wlr uinput", &input_ops_log,
       ":: input: no X display (not here), commands are printed instead of injected\n"},
      {"wayland", "x11 wlr portal uinput", &ops_wlr, ":: input: wlr (the compositor)\n"},
      {"wayland", "portal uinput", &ops_portal, ":: input: portal (the portal)\n"},
      // XTest on XWayland reaches only XWayland windows: never taken by default.
      {"wayland", "x11 uinput", &ops_uinput, ":: input: uinput (the kernel)\n"},
      {"wayland", "x11", &input_ops_log,
       ":: input: nothing injects into this Wayland session (wlr: not here; portal: not here; uinput: not here), commands are "
       "printed instead of injected\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.session) + " with " + c.usable);
    usable = c.usable;
    captured_output().clear();
    input_backend = &input_ops_record;
    EXPECT_EQ(input_choose_among(ways, way_count, nullptr, std::string(c.session) == "wayland"), 0);
    EXPECT_EQ(input_backend, c.chosen);
    EXPECT_EQ(captured_output(), c.line);
  }
}

TEST_F(default_choice, a_named_way_is_used_in_any_session_or_fails_with_exit_code_2) {
  usable = "x11";
  EXPECT_EQ(input_choose_among(ways, way_count, "x11", true), 0);
  EXPECT_EQ(input_backend, &ops_x11);
  captured_output().clear();
  input_backend = &input_ops_record;
  EXPECT_EQ(input_choose_among(ways, way_count, "wlr", true), 2);
  EXPECT_EQ(input_backend, &input_ops_record);
  EXPECT_EQ(captured_output(), "!! input: cannot inject into the compositor (not here)\n");
}

TEST_F(default_choice, the_real_table_knows_every_name_the_usage_lists) {
  EXPECT_STREQ(input_way_names(), "win32, x11, wlr, portal, uinput, log or discard");
  for (const char* name : {"win32", "x11", "wlr", "portal", "uinput", "log", "discard"}) EXPECT_TRUE(input_way_known(name));
  EXPECT_FALSE(input_way_known("record"));
  EXPECT_FALSE(input_way_known("WLR"));
  // Every way that cannot read the cursor says so, so that motion stays relative there.
  for (size_t i = 0; i < input_way_count; i++) {
    std::string name = input_ways[i].name;
    bool blind = name == "wlr" || name == "portal" || name == "uinput";
    EXPECT_EQ((input_ways[i].ops->unanswered & INPUT_QUERY_CURSOR) != 0, blind) << name;
  }
}

}  // namespace
