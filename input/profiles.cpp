#include "input/profiles.h"
#include <wchar.h>
#include "app/version_probe.h"
#include "input/input_ops.h"
#include "input/mul_div.h"
#include "platform/locale.h"

namespace {

enum : uint8_t { KEEP = 0xFF };  // a column the row leaves at its default
const int32_t KEEP_THRESHOLD = -1;

struct profile_row_t {
  const wchar_t* pattern;
  int32_t mul_h, mul_v;
  int32_t threshold_h, threshold_v;
  uint8_t vk_hscroll, vk_zoom, no_focus;
  bool by_version;  // the values come from explorer_row()
};

// The first row whose pattern occurs anywhere in the lower-case image path decides.
// The file manager's values depend on the system version.
const profile_row_t profile_rows[] = {
    {L"chrome", 64, 64, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, KEEP, false},
    {L"explorer", 0, 0, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, KEEP, true},
    {L"regedit", 256, 64, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, KEEP, false},
    {L"skype", 128, 128, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, KEEP, false},
    {L"devenv", 512, 128, KEEP_THRESHOLD, 4, KEEP, KEEP, KEEP, false},
    {L"visio", 64, 64, 64, 64, VK_SHIFT_KEY, KEEP, KEEP, false},
    {L"winword", 64, 192, KEEP_THRESHOLD, 4, KEEP, KEEP, KEEP, false},
    {L"acrobat", 64, 64, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, VK_ALT_KEY, KEEP, false},
    {L"illustrator", 64, 64, 8, 8, KEEP, VK_ALT_KEY, KEEP, false},
    {L"indesign", 64, 64, 64, 64, VK_CONTROL_KEY, VK_ALT_KEY, KEEP, false},
    {L"photoshop", 256, 256, 16, 16, VK_CONTROL_KEY, VK_ALT_KEY, KEEP, false},
    {L"notepad++", 64, 128, 16, 16, KEEP, KEEP, KEEP, false},
    {L"ollydbg", 64, 512, KEEP_THRESHOLD, 120, KEEP, KEEP, KEEP, false},
    {L"winhex", 64, 128, KEEP_THRESHOLD, 120, KEEP, KEEP, KEEP, false},
    {L"wireshark", 64, 64, KEEP_THRESHOLD, 24, KEEP, KEEP, KEEP, false},
    {L"immunitydebugger", 64, 256, KEEP_THRESHOLD, 60, KEEP, KEEP, KEEP, false},
    {L"plugin-container", 64, 64, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, 1, false},
    {L"mplayer", 64, 64, KEEP_THRESHOLD, 24, KEEP, KEEP, KEEP, false},
    {L"terraria", 64, -128, KEEP_THRESHOLD, 120, KEEP, KEEP, KEEP, false},
    {L"picasaphotoviewer", 64, -64, 16, 120, KEEP, KEEP, KEEP, false},
    {L"euroscope", 64, 64, 16, 16, KEEP, KEEP, KEEP, false},
    {L"euroskit", 512, 64, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, KEEP, false},
    {L"sound forge", 64, -128, KEEP_THRESHOLD, 120, KEEP, KEEP, KEEP, false},
    {L"pidgin", 32, 32, 16, 16, KEEP, KEEP, KEEP, false},
    {L"x1.exe", 64, 64, 16, 16, KEEP, KEEP, KEEP, false},
    {L"x1viewer.exe", 64, 64, 16, 16, KEEP, KEEP, KEEP, false},
};

const profile_row_t explorer_6_2 = {L"explorer", 256, 128, 8, KEEP_THRESHOLD, KEEP, KEEP, KEEP, false};
const profile_row_t explorer_6_0 = {L"explorer", 256, 64, 15, 15, KEEP, KEEP, KEEP, false};
const profile_row_t explorer_older = {L"explorer", 256, 64, KEEP_THRESHOLD, KEEP_THRESHOLD, KEEP, KEEP, KEEP, false};

const profile_row_t* explorer_row() {
  if (windows_6_2_or_later) return &explorer_6_2;
  if (windows_6_0_or_later) return &explorer_6_0;
  return &explorer_older;
}

void set_defaults(input_state_t* st) {
  st->no_focus = 0;
  st->vk_hscroll = 0;
  st->vk_zoom = VK_CONTROL_KEY;
  st->threshold_h = 0;
  st->threshold_v = 0;
}

void apply_row(input_state_t* st, const profile_row_t* row) {
  if (row->threshold_h != KEEP_THRESHOLD) st->threshold_h = row->threshold_h;
  if (row->threshold_v != KEEP_THRESHOLD) st->threshold_v = row->threshold_v;
  if (row->vk_hscroll != KEEP) st->vk_hscroll = row->vk_hscroll;
  if (row->vk_zoom != KEEP) st->vk_zoom = row->vk_zoom;
  if (row->no_focus != KEEP) st->no_focus = row->no_focus;
}

int64_t magnitude(int32_t v) { return v < 0 ? -(int64_t)v : v; }

// acc + s held inside the 32-bit range, so that a negated sum still fits.
int32_t add_held(int32_t acc, int32_t s) {
  int64_t sum = (int64_t)acc + s;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < -INT32_MAX) return -INT32_MAX;
  return (int32_t)sum;
}

// A scaled amount of 0, or one pointing against what was accumulated, discards it.
void accumulate(int32_t* acc, int32_t s) {
  if (s == 0 || (s > 0 && *acc < 0) || (s < 0 && *acc > 0)) *acc = 0;
  *acc = add_held(*acc, s);
}

}  // namespace

profile_t load_profile(input_state_t* st, const wchar_t* path) {
  set_defaults(st);
  if (!path) return {64, 64};
  for (const profile_row_t& r : profile_rows) {
    if (!wcsstr(path, r.pattern)) continue;
    const profile_row_t* row = r.by_version ? explorer_row() : &r;
    apply_row(st, row);
    return {row->mul_h, row->mul_v};
  }
  return {64, 64};
}

void track_window(input_state_t* st) {
  const input_ops_t* in = input_backend;
  // Without the cursor or the windows there is no application to adapt to: the
  // profile stays the one the task has (the default one, from the start).
  if (in->unanswered & (INPUT_QUERY_CURSOR | INPUT_QUERY_WINDOWS)) return;
  input_point_t pt;
  if (in->get_cursor_pos(st, &pt) != 0) return;
  input_window_t w = in->window_from_point(st, pt);
  if (!w) return;
  input_window_t root = in->root_ancestor(st, w);
  if (root) w = root;
  if (w == st->hwnd_last) return;
  st->hwnd_last = w;

  uint32_t pid = in->window_process_id(st, w);
  if (pid == 0) {
    set_defaults(st);
    st->mul_h = 64;
    st->mul_v = 64;
  } else {
    wchar_t path[INPUT_PATH_UNITS];
    if (in->process_image_path(st, pid, path, INPUT_PATH_UNITS) != 0) path[0] = 0;
    path[INPUT_PATH_UNITS - 1] = 0;
    os_wcs_lower(path, INPUT_PATH_UNITS);
    profile_t p = load_profile(st, path);
    st->mul_h = p.mul_h;
    st->mul_v = p.mul_v;
  }

  if (!st->no_focus && in->foreground_window(st) != w) in->set_foreground_window(st, w);
}

void scroll(input_state_t* st, int32_t dx, int32_t dy) {
  const input_ops_t* in = input_backend;
  track_window(st);
  if (magnitude(dy) < magnitude(dx)) {
    accumulate(&st->acc_h, mul_div(dx, st->mul_h, st->div_h));
    if (magnitude(st->acc_h) < st->threshold_h) return;
    if (st->vk_hscroll) {
      in->key_event(st, st->vk_hscroll, 0);
      in->mouse_event(st, MOUSE_WHEEL, 0, 0, -st->acc_h);
      in->key_event(st, st->vk_hscroll, KEY_UP);
    } else {
      in->mouse_event(st, MOUSE_HWHEEL, 0, 0, st->acc_h);
    }
  } else {
    accumulate(&st->acc_v, mul_div(dy, st->mul_v, st->div_v));
    if (magnitude(st->acc_v) < st->threshold_v) return;
    in->mouse_event(st, MOUSE_WHEEL, 0, 0, st->acc_v);
  }
  st->acc_h = 0;
  st->acc_v = 0;
}
