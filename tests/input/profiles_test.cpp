#include "input/profiles.h"
#include "input_fixture.h"

namespace {

using profiles = input_test;

struct profile_case_t {
  const wchar_t* path;
  int32_t mul_h, mul_v, threshold_h, threshold_v;
  uint8_t vk_hscroll, vk_zoom, no_focus;
};

// Paths as track_window hands them over: full and lower case. A few applications whose
// wheel a user knows (the rest of the table is data, not behaviour), then the matching rules.
const profile_case_t profile_cases[] = {
    {L"c:\\program files\\google\\chrome\\application\\chrome.exe", 64, 64, 0, 0, 0, 17, 0},
    {L"c:\\office\\winword.exe", 64, 192, 0, 4, 0, 17, 0},          // three times the lines
    {L"c:\\adobe\\photoshop.exe", 256, 256, 16, 16, 17, 18, 0},      // Alt+wheel zooms
    {L"c:\\games\\terraria.exe", 64, -128, 0, 120, 0, 17, 0},        // the wheel turned round
    {L"c:\\firefox\\plugin-container.exe", 64, 64, 0, 0, 0, 17, 1},  // never takes the focus
    {L"c:\\windows\\system32\\calc.exe", 64, 64, 0, 0, 0, 17, 0},   // no row: the defaults
    {L"", 64, 64, 0, 0, 0, 17, 0},
    // Patterns occur anywhere, directories included; the earlier row wins.
    {L"c:\\chrome\\explorer.exe", 64, 64, 0, 0, 0, 17, 0},
    {L"c:\\devenv\\tools\\notepad++.exe", 512, 128, 0, 4, 0, 17, 0},
    {L"c:\\pidgin\\plugin-container.exe", 64, 64, 0, 0, 0, 17, 1},
    // Patterns are matched against lower case only.
    {L"c:\\tools\\DEVENV.EXE", 64, 64, 0, 0, 0, 17, 0},
};

// A state left by some other profile, so that every field the row does not set must
// return to its default.
void dirty(input_state_t* st) {
  st->threshold_h = st->threshold_v = 99;
  st->vk_hscroll = 16;
  st->vk_zoom = 18;
  st->no_focus = 1;
}

void expect_profile(input_state_t* st, profile_t p, const profile_case_t& c) {
  EXPECT_EQ(p.mul_h, c.mul_h);
  EXPECT_EQ(p.mul_v, c.mul_v);
  EXPECT_EQ(st->threshold_h, c.threshold_h);
  EXPECT_EQ(st->threshold_v, c.threshold_v);
  EXPECT_EQ(st->vk_hscroll, c.vk_hscroll);
  EXPECT_EQ(st->vk_zoom, c.vk_zoom);
  EXPECT_EQ(st->no_focus, c.no_focus);
}

TEST_F(profiles, table_rows_and_precedence) {
  for (const profile_case_t& c : profile_cases) {
    SCOPED_TRACE(testing::Message() << c.path);
    dirty(&st);
    expect_profile(&st, load_profile(&st, c.path), c);
  }
}

TEST_F(profiles, no_path_gives_defaults) {
  dirty(&st);
  expect_profile(&st, load_profile(&st, nullptr), {nullptr, 64, 64, 0, 0, 0, 17, 0});
}

TEST_F(profiles, file_manager_row_follows_the_version_flags) {
  struct {
    bool v6_0, v6_2;
    profile_case_t row;
  } cases[] = {
      {true, true, {nullptr, 256, 128, 8, 0, 0, 17, 0}},
      {true, false, {nullptr, 256, 64, 15, 15, 0, 17, 0}},
      {false, false, {nullptr, 256, 64, 0, 0, 0, 17, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "6.0 " << c.v6_0 << ", 6.2 " << c.v6_2);
    windows_6_0_or_later = c.v6_0;
    windows_6_2_or_later = c.v6_2;
    dirty(&st);
    expect_profile(&st, load_profile(&st, L"c:\\windows\\explorer.exe"), c.row);
  }
}

TEST_F(profiles, track_window_loads_the_lower_cased_path_of_the_root_window) {
  rec.window_at_cursor = 11;  // a child window of top-level window 10
  rec.roots[11] = 10;
  rec.pids[10] = 300;
  rec.paths[300] = L"C:\\Program Files\\Microsoft Visual Studio\\Common7\\IDE\\DevEnv.exe";
  track_window(&st);
  EXPECT_EQ(st.hwnd_last, 10u);
  EXPECT_EQ(st.mul_h, 512);
  EXPECT_EQ(st.mul_v, 128);
  EXPECT_EQ(st.threshold_v, 4);
  EXPECT_EQ(rec.injected(), "F10");
}

TEST_F(profiles, track_window_same_top_level_window_keeps_profile_and_focus) {
  rec.window_at_cursor = 11;
  rec.roots[11] = 10;
  rec.roots[12] = 10;
  rec.pids[10] = 300;
  rec.paths[300] = L"c:\\games\\terraria.exe";
  track_window(&st);
  rec.foreground = 99;  // some other window came to the front meanwhile
  rec.window_at_cursor = 12;
  track_window(&st);
  EXPECT_EQ(rec.count(OP_PROCESS_ID), 1u);
  EXPECT_EQ(rec.count(OP_IMAGE_PATH), 1u);
  EXPECT_EQ(rec.injected(), "F10");
  EXPECT_EQ(st.mul_v, -128);
}

TEST_F(profiles, track_window_without_window_or_cursor_changes_nothing) {
  st.hwnd_last = 5;
  st.mul_v = -128;
  st.threshold_v = 120;
  rec.window_at_cursor = 0;
  track_window(&st);
  rec.window_at_cursor = 6;
  rec.cursor_readable = false;
  track_window(&st);
  EXPECT_EQ(st.hwnd_last, 5u);
  EXPECT_EQ(st.mul_v, -128);
  EXPECT_EQ(st.threshold_v, 120);
  EXPECT_EQ(rec.injected(), "");
}

TEST_F(profiles, track_window_unknown_process_or_unreadable_path_gives_defaults) {
  struct {
    uint32_t pid;
    bool path_known;
  } cases[] = {{0, false}, {400, false}};
  input_window_t w = 20;
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pid " << c.pid);
    st.mul_h = 512;
    st.mul_v = -128;
    dirty(&st);
    rec.window_at_cursor = ++w;
    if (c.pid) rec.pids[w] = c.pid;
    track_window(&st);
    EXPECT_EQ(st.hwnd_last, w);
    expect_profile(&st, {st.mul_h, st.mul_v}, {nullptr, 64, 64, 0, 0, 0, 17, 0});
    EXPECT_EQ(rec.foreground, w);
  }
  EXPECT_EQ(rec.count(OP_IMAGE_PATH), 1u);  // none asked for process id 0
}

TEST_F(profiles, foreground_rule) {
  struct {
    const wchar_t* path;
    input_window_t in_front;
    const char* injected;
  } cases[] = {
      {L"c:\\firefox\\plugin-container.exe", 0, ""},
      {L"c:\\windows\\notepad.exe", 0, "F30"},
      {L"c:\\windows\\notepad.exe", 30, ""},  // already in front
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " front " << c.in_front);
    rec.reset();
    st.init();
    window_of(30, 500, c.path);
    rec.foreground = c.in_front;
    track_window(&st);
    EXPECT_EQ(rec.injected(), c.injected);
  }
}

TEST_F(profiles, plugin_container_is_never_brought_forward_by_scroll_or_zoom) {
  window_of(30, 500, L"c:\\firefox\\plugin-container.exe");
  run("scroll 0,40, zoom 120");
  EXPECT_EQ(rec.count(OP_SET_FOREGROUND), 0u);
  EXPECT_EQ(st.hwnd_last, 30u);
}

TEST_F(profiles, long_path_is_cut_and_still_matched) {
  std::wstring path = L"c:\\" + std::wstring(400, L'a') + L"\\WinWord" + std::wstring(200, L'b') + L"\\visio.exe";
  window_of(40, 600, path);
  track_window(&st);
  // "winword" lies inside the first 511 units, "visio" beyond them.
  EXPECT_EQ(st.mul_v, 192);
  EXPECT_EQ(st.vk_hscroll, 0);
}

}  // namespace
