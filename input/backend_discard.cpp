// Accepts every operation and does nothing: the parser's cost without a desktop.
#include "input/input_ops.h"
#include "input/stub_ops.h"
#include "input/nominal_screen.h"

namespace {

int mouse_event(input_state_t*, uint32_t, int32_t, int32_t, int32_t) { return 0; }
int key_event(input_state_t*, uint8_t, uint32_t) { return 0; }
int get_cursor_pos(input_state_t*, input_point_t* pt) {
  *pt = {NOMINAL_WIDTH / 2, NOMINAL_HEIGHT / 2};
  return 0;
}
int set_cursor_pos(input_state_t*, int32_t, int32_t) { return 0; }
int32_t get_system_metrics(input_state_t*, int32_t index) { return nominal_system_metrics(index); }
int set_foreground_window(input_state_t*, input_window_t) { return 0; }
int named_key_event(input_state_t*, key_id_t, uint32_t) { return 0; }
int type_code_point(input_state_t*, uint32_t) { return 0; }
uint32_t keyboard_support(input_state_t*) { return KEYBOARD_KEYS | KEYBOARD_TEXT; }

}  // namespace

const input_ops_t input_ops_discard = {
    "discard",         mouse_event,       key_event,     get_cursor_pos,    set_cursor_pos,        get_system_metrics,
    no_window_from_point, no_root_ancestor, no_window_process_id, no_process_image_path, no_foreground_window, set_foreground_window,
    named_key_event, type_code_point, keyboard_support, nothing_to_close,
    0,
};
