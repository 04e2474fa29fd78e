#include "tests/support/backend_record.h"
#include <stdio.h>
#include <wchar.h>

input_recorder_t input_recorder;

void input_recorder_t::reset() {
  ops.clear();
  cursor_readable = true;
  cursor = {0, 0};
  primary_width = 1920;
  primary_height = 1080;
  virtual_left = 0;
  virtual_top = 0;
  virtual_width = 1920;
  virtual_height = 1080;
  window_at_cursor = 0;
  roots.clear();
  pids.clear();
  paths.clear();
  foreground = 0;
  keyboard = KEYBOARD_KEYS | KEYBOARD_TEXT;
  refuse_code_points = false;
}

std::string input_recorder_t::injected() const {
  std::string text;
  char piece[96];
  for (const input_op_t& op : ops) {
    switch (op.kind) {
      case OP_MOUSE: snprintf(piece, sizeof piece, "M%04X:%d,%d,%d", op.flags, op.a, op.b, op.c); break;
      case OP_KEY: snprintf(piece, sizeof piece, "K%d%c", op.a, (op.flags & KEY_UP) ? 'u' : 'd'); break;
      case OP_SET_CURSOR: snprintf(piece, sizeof piece, "C%d,%d", op.a, op.b); break;
      case OP_SET_FOREGROUND: snprintf(piece, sizeof piece, "F%zu", (size_t)op.window); break;
      case OP_NAMED_KEY: {
        const key_row_t* row = key_row((key_id_t)op.a);
        snprintf(piece, sizeof piece, "%s/%c", row ? row->names[0] : "?", (op.flags & KEY_UP) ? 'u' : 'd');
        break;
      }
      case OP_CODE_POINT: snprintf(piece, sizeof piece, "U+%04X", (unsigned)op.a); break;
      default: continue;
    }
    if (!text.empty()) text += ' ';
    text += piece;
  }
  return text;
}

size_t input_recorder_t::count(input_op_kind_t kind) const {
  size_t n = 0;
  for (const input_op_t& op : ops) n += op.kind == kind;
  return n;
}

namespace {

input_recorder_t& rec = input_recorder;

void note(input_op_kind_t kind, uint32_t flags, int32_t a, int32_t b, int32_t c, input_window_t w) {
  rec.ops.push_back({kind, flags, a, b, c, w});
}

int mouse_event(input_state_t*, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  note(OP_MOUSE, flags, dx, dy, data, 0);
  return 0;
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) {
  note(OP_KEY, flags, vk, 0, 0, 0);
  return 0;
}

int get_cursor_pos(input_state_t*, input_point_t* pt) {
  note(OP_GET_CURSOR, 0, 0, 0, 0, 0);
  if (!rec.cursor_readable) return -1;
  *pt = rec.cursor;
  return 0;
}

int set_cursor_pos(input_state_t*, int32_t x, int32_t y) {
  note(OP_SET_CURSOR, 0, x, y, 0, 0);
  rec.cursor = {x, y};
  return 0;
}

int32_t get_system_metrics(input_state_t*, int32_t index) {
  note(OP_METRICS, 0, index, 0, 0, 0);
  switch (index) {
    case METRIC_PRIMARY_WIDTH: return rec.primary_width;
    case METRIC_PRIMARY_HEIGHT: return rec.primary_height;
    case METRIC_VIRTUAL_LEFT: return rec.virtual_left;
    case METRIC_VIRTUAL_TOP: return rec.virtual_top;
    case METRIC_VIRTUAL_WIDTH: return rec.virtual_width;
    case METRIC_VIRTUAL_HEIGHT: return rec.virtual_height;
    default: return 0;
  }
}

input_window_t window_from_point(input_state_t*, input_point_t pt) {
  note(OP_WINDOW_FROM_POINT, 0, pt.x, pt.y, 0, 0);
  return rec.window_at_cursor;
}

input_window_t root_ancestor(input_state_t*, input_window_t w) {
  note(OP_ROOT_ANCESTOR, 0, 0, 0, 0, w);
  auto it = rec.roots.find(w);
  return it == rec.roots.end() ? 0 : it->second;
}

uint32_t window_process_id(input_state_t*, input_window_t w) {
  note(OP_PROCESS_ID, 0, 0, 0, 0, w);
  auto it = rec.pids.find(w);
  return it == rec.pids.end() ? 0 : it->second;
}

int process_image_path(input_state_t*, uint32_t pid, wchar_t* path, size_t cap) {
  note(OP_IMAGE_PATH, 0, (int32_t)pid, 0, 0, 0);
  if (cap == 0) return -1;
  path[0] = 0;
  auto it = rec.paths.find(pid);
  if (it == rec.paths.end()) return -1;
  size_t n = it->second.size() < cap - 1 ? it->second.size() : cap - 1;
  wmemcpy(path, it->second.data(), n);
  path[n] = 0;
  return 0;
}

input_window_t foreground_window(input_state_t*) {
  note(OP_FOREGROUND, 0, 0, 0, 0, 0);
  return rec.foreground;
}

int set_foreground_window(input_state_t*, input_window_t w) {
  note(OP_SET_FOREGROUND, 0, 0, 0, 0, w);
  rec.foreground = w;
  return 0;
}

int named_key_event(input_state_t*, key_id_t key, uint32_t flags) {
  note(OP_NAMED_KEY, flags, key, 0, 0, 0);
  return key_row(key) ? 0 : -1;
}

int type_code_point(input_state_t*, uint32_t code_point) {
  note(OP_CODE_POINT, 0, (int32_t)code_point, 0, 0, 0);
  return rec.refuse_code_points ? -1 : 0;
}

uint32_t keyboard_support(input_state_t*) { return rec.keyboard; }

void close_backend() { note(OP_CLOSE, 0, 0, 0, 0, 0); }

struct reset_at_start_t {
  reset_at_start_t() { input_recorder.reset(); }
} reset_at_start;

}  // namespace

const input_ops_t input_ops_record = {
    "record",          mouse_event,       key_event,     get_cursor_pos,    set_cursor_pos,        get_system_metrics,
    window_from_point, root_ancestor,     window_process_id, process_image_path, foreground_window, set_foreground_window,
    named_key_event,   type_code_point,   keyboard_support,  close_backend,
    0,
};
