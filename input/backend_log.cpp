// Prints every injected operation on one line of standard output instead of reaching
// a desktop. It follows the cursor over a nominal screen so that motion adds up the
// way it would on a real one.
#include <mutex>
#include "input/input_ops.h"
#include "input/stub_ops.h"
#include "input/nominal_screen.h"
#include "platform/output.h"

namespace {

std::mutex cursor_lock;
input_point_t cursor = {NOMINAL_WIDTH / 2, NOMINAL_HEIGHT / 2};

int32_t clamp(int64_t v, int32_t size) { return v < 0 ? 0 : v >= size ? size - 1 : (int32_t)v; }

void place_cursor(int64_t x, int64_t y) {
  std::lock_guard<std::mutex> hold(cursor_lock);
  cursor = {clamp(x, NOMINAL_WIDTH), clamp(y, NOMINAL_HEIGHT)};
}

void move_cursor(int32_t dx, int32_t dy) {
  std::lock_guard<std::mutex> hold(cursor_lock);
  cursor = {clamp((int64_t)cursor.x + dx, NOMINAL_WIDTH), clamp((int64_t)cursor.y + dy, NOMINAL_HEIGHT)};
}

int64_t from_normalised(int32_t v, int32_t size) { return ((int64_t)v * size + 32768) >> 16; }

int mouse_event(input_state_t*, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  out_wprintf(L"input: mouse flags 0x%04x dx %d dy %d data %d\n", flags, dx, dy, data);
  if (flags & MOUSE_MOVE) {
    if (flags & MOUSE_ABSOLUTE) {
      place_cursor(from_normalised(dx, NOMINAL_WIDTH), from_normalised(dy, NOMINAL_HEIGHT));
    } else {
      move_cursor(dx, dy);
    }
  }
  return 0;
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) {
  out_wprintf(L"input: key vk %u flags 0x%04x\n", (unsigned)vk, flags);
  return 0;
}

int named_key_event(input_state_t*, key_id_t key, uint32_t flags) {
  const key_row_t* row = key_row(key);
  if (!row) return -1;
  out_wprintf(L"input: key " FMT_HS L" %ls\n", row->names[0], (flags & KEY_UP) ? L"up" : L"down");
  return 0;
}

// The character is shown only when it cannot steer a terminal or reorder the line: never
// a C0 or C1 control, a direction mark or override, or a surrogate, whatever the caller
// passes; its number is always shown.
bool showable(uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
  if (cp == 0x061C || cp == 0x200E || cp == 0x200F) return false;
  if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
  return true;
}

int type_code_point(input_state_t*, uint32_t cp) {
  wchar_t glyph[3] = {0, 0, 0};
  if (showable(cp)) {
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
      glyph[0] = (wchar_t)(0xD800 + ((cp - 0x10000) >> 10));
      glyph[1] = (wchar_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      glyph[0] = (wchar_t)cp;
    }
    out_wprintf(L"input: text U+%04X \"%ls\"\n", (unsigned)cp, glyph);
  } else {
    out_wprintf(L"input: text U+%04X\n", (unsigned)cp);
  }
  return 0;
}

uint32_t keyboard_support(input_state_t*) { return KEYBOARD_KEYS | KEYBOARD_TEXT; }

int get_cursor_pos(input_state_t*, input_point_t* pt) {
  std::lock_guard<std::mutex> hold(cursor_lock);
  *pt = cursor;
  return 0;
}

int set_cursor_pos(input_state_t*, int32_t x, int32_t y) {
  out_wprintf(L"input: cursor %d,%d\n", x, y);
  place_cursor(x, y);
  return 0;
}

int32_t get_system_metrics(input_state_t*, int32_t index) { return nominal_system_metrics(index); }

int set_foreground_window(input_state_t*, input_window_t w) {
  out_wprintf(L"input: foreground window 0x" FMT_IX L"\n", (size_t)w);
  return 0;
}

}  // namespace

const input_ops_t input_ops_log = {
    "log",             mouse_event,       key_event,     get_cursor_pos,    set_cursor_pos,        get_system_metrics,
    no_window_from_point, no_root_ancestor, no_window_process_id, no_process_image_path, no_foreground_window, set_foreground_window,
    named_key_event, type_code_point, keyboard_support, nothing_to_close,
    0,
};
