// Built where there is no Windows desktop to inject into.
#include "input/input_ops.h"

namespace {

int mouse_event(input_state_t*, uint32_t, int32_t, int32_t, int32_t) { return -1; }
int key_event(input_state_t*, uint8_t, uint32_t) { return -1; }
int get_cursor_pos(input_state_t*, input_point_t*) { return -1; }
int set_cursor_pos(input_state_t*, int32_t, int32_t) { return -1; }
int32_t get_system_metrics(input_state_t*, int32_t) { return 0; }
input_window_t window_from_point(input_state_t*, input_point_t) { return 0; }
input_window_t root_ancestor(input_state_t*, input_window_t) { return 0; }
uint32_t window_process_id(input_state_t*, input_window_t) { return 0; }
int process_image_path(input_state_t*, uint32_t, wchar_t* path, size_t cap) {
  if (cap) path[0] = 0;
  return -1;
}
input_window_t foreground_window(input_state_t*) { return 0; }
int set_foreground_window(input_state_t*, input_window_t) { return -1; }

}  // namespace

const input_ops_t input_ops_win32 = {
    "win32",           mouse_event,   key_event,         get_cursor_pos,     set_cursor_pos,    get_system_metrics,
    window_from_point, root_ancestor, window_process_id, process_image_path, foreground_window, set_foreground_window,
};

int input_win32_open(const char** why) {
  *why = "not a Windows build";
  return -1;
}
