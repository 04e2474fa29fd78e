// A desktop for tests: every operation of input_ops_record is kept in order, and the
// answers to the queries are set by the test. Not meant for several threads at once.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "input/input_ops.h"

enum input_op_kind_t : uint8_t {
  OP_MOUSE,
  OP_KEY,
  OP_GET_CURSOR,
  OP_SET_CURSOR,
  OP_METRICS,
  OP_WINDOW_FROM_POINT,
  OP_ROOT_ANCESTOR,
  OP_PROCESS_ID,
  OP_IMAGE_PATH,
  OP_FOREGROUND,
  OP_SET_FOREGROUND,
  OP_NAMED_KEY,
  OP_CODE_POINT,
  OP_CLOSE,
};

// mouse: flags, a = dx, b = dy, c = data; key: a = vk, flags; set cursor: a, b;
// metrics: a = index; image path: a = pid; window ops: window; named key: a = key id,
// flags; code point: a.
struct input_op_t {
  input_op_kind_t kind;
  uint32_t flags;
  int32_t a, b, c;
  input_window_t window;
};

struct input_recorder_t {
  std::vector<input_op_t> ops;

  bool cursor_readable;
  input_point_t cursor;  // moved by set_cursor_pos, not by mouse events
  int32_t primary_width, primary_height;
  int32_t virtual_left, virtual_top, virtual_width, virtual_height;
  input_window_t window_at_cursor;                 // whatever the point
  std::map<input_window_t, input_window_t> roots;  // missing: no root ancestor
  std::map<input_window_t, uint32_t> pids;         // missing: process id 0
  std::map<uint32_t, std::wstring> paths;          // missing: the path cannot be read
  input_window_t foreground;                       // moved by set_foreground_window
  uint32_t keyboard;                               // what keyboard_support answers
  bool refuse_code_points;                         // type_code_point fails (after recording)

  // An empty log, a readable cursor at 0,0 on one 1920 x 1080 screen, no windows.
  void reset();
  // The injecting operations (mouse, key, set cursor, set foreground, named key, code
  // point) as text: "M0002:0,0,0 K17d M0800:0,0,120 K17u C10,20 F5 ctrl/d c/d c/u
  // ctrl/u U+00E9", separated by spaces. Named keys show their first name.
  std::string injected() const;
  size_t count(input_op_kind_t kind) const;
};

extern input_recorder_t input_recorder;

// The backend that keeps every operation in input_recorder.
extern const input_ops_t input_ops_record;
