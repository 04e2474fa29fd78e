#include "input/stub_ops.h"

input_window_t no_window_from_point(input_state_t*, input_point_t) { return 0; }
input_window_t no_root_ancestor(input_state_t*, input_window_t) { return 0; }
uint32_t no_window_process_id(input_state_t*, input_window_t) { return 0; }
int no_process_image_path(input_state_t*, uint32_t, wchar_t* path, size_t cap) {
  if (cap) path[0] = 0;
  return -1;
}
input_window_t no_foreground_window(input_state_t*) { return 0; }

int refuse_mouse_event(input_state_t*, uint32_t, int32_t, int32_t, int32_t) { return -1; }
int refuse_key_event(input_state_t*, uint8_t, uint32_t) { return -1; }
int refuse_get_cursor_pos(input_state_t*, input_point_t*) { return -1; }
int refuse_set_cursor_pos(input_state_t*, int32_t, int32_t) { return -1; }
int32_t refuse_get_system_metrics(input_state_t*, int32_t) { return 0; }
int refuse_set_foreground_window(input_state_t*, input_window_t) { return -1; }
int refuse_named_key_event(input_state_t*, key_id_t, uint32_t) { return -1; }
int refuse_type_code_point(input_state_t*, uint32_t) { return -1; }
uint32_t no_keyboard_support(input_state_t*) { return 0; }
void nothing_to_close() {}
