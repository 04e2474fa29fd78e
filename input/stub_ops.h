// Operations shared by the backends that have no desktop behind them. The window
// queries answer that there is no window, process, path or window in front (log,
// discard, stand-ins); the refusing injectors fail every call (the stand-ins built
// where a backend is not).
#pragma once
#include "input/input_ops.h"

input_window_t no_window_from_point(input_state_t*, input_point_t);
input_window_t no_root_ancestor(input_state_t*, input_window_t);
uint32_t no_window_process_id(input_state_t*, input_window_t);
int no_process_image_path(input_state_t*, uint32_t, wchar_t* path, size_t cap);
input_window_t no_foreground_window(input_state_t*);

int refuse_mouse_event(input_state_t*, uint32_t, int32_t, int32_t, int32_t);
int refuse_key_event(input_state_t*, uint8_t, uint32_t);
int refuse_get_cursor_pos(input_state_t*, input_point_t*);
int refuse_set_cursor_pos(input_state_t*, int32_t, int32_t);
int32_t refuse_get_system_metrics(input_state_t*, int32_t);
int refuse_set_foreground_window(input_state_t*, input_window_t);
int refuse_named_key_event(input_state_t*, key_id_t, uint32_t);
int refuse_type_code_point(input_state_t*, uint32_t);
uint32_t no_keyboard_support(input_state_t*);
void nothing_to_close();

// The cursor and window rows of a backend that injects without seeing the desktop (no
// cursor to read, no windows to look at); its table also sets INPUT_QUERY_CURSOR |
// INPUT_QUERY_WINDOWS among what it cannot answer.
#define INPUT_OPS_BLIND_ROWS                                                                \
  refuse_get_cursor_pos, refuse_set_cursor_pos, refuse_get_system_metrics, no_window_from_point, \
      no_root_ancestor, no_window_process_id, no_process_image_path, no_foreground_window,       \
      refuse_set_foreground_window

// The table of a backend that is not built here, under its name.
#define INPUT_OPS_ABSENT(name)                                                                           \
  {                                                                                                      \
    name, refuse_mouse_event, refuse_key_event, INPUT_OPS_BLIND_ROWS, refuse_named_key_event,          \
        refuse_type_code_point, no_keyboard_support, nothing_to_close, 0                                 \
  }
