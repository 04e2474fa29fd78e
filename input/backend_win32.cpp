// Injects into the Windows desktop with the system's own input calls. The interface's
// flags, codes and metrics indices are the system's values, so they pass through as
// they are.
#include "input/input_ops.h"
#include "input/stub_ops.h"
#include <stdint.h>
#include "win_api.h"
#include <psapi.h>

namespace {

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// The system turns a normalised coordinate v into the pixel v * size / 65536 rounded
// down, so the nearest normalised value can land one pixel short (y 295 of 768 comes
// out as 294), and motion of one pixel at a time can stall there for good. The pixel
// the value stands for is taken back with rounding and given the least normalised
// value that the system turns into that very pixel.
int32_t exact_normalised(int32_t v, int32_t size) {
  if (size <= 0) return v;
  int64_t pixel = floor_div((int64_t)v * size + 32768, 65536);
  int64_t exact = ceil_div(pixel * 65536, size);
  return exact > INT32_MAX ? INT32_MAX : exact < INT32_MIN ? INT32_MIN : (int32_t)exact;
}

int mouse_event(input_state_t*, uint32_t flags, int32_t dx, int32_t dy, int32_t data) {
  if ((flags & MOUSE_MOVE) && (flags & MOUSE_ABSOLUTE)) {
    dx = exact_normalised(dx, GetSystemMetrics(SM_CXSCREEN));
    dy = exact_normalised(dy, GetSystemMetrics(SM_CYSCREEN));
  }
  ::mouse_event(flags, (DWORD)dx, (DWORD)dy, (DWORD)data, 0);
  return 0;
}

int key_event(input_state_t*, uint8_t vk, uint32_t flags) {
  ::keybd_event(vk, 0, flags, 0);
  return 0;
}

int get_cursor_pos(input_state_t*, input_point_t* pt) {
  POINT p;
  if (!GetCursorPos(&p)) return (int)GetLastError();
  pt->x = p.x;
  pt->y = p.y;
  return 0;
}

int set_cursor_pos(input_state_t*, int32_t x, int32_t y) { return SetCursorPos(x, y) ? 0 : (int)GetLastError(); }

int32_t get_system_metrics(input_state_t*, int32_t index) { return GetSystemMetrics(index); }

input_window_t window_from_point(input_state_t*, input_point_t pt) {
  POINT p = {pt.x, pt.y};
  return (input_window_t)WindowFromPoint(p);
}

input_window_t root_ancestor(input_state_t*, input_window_t w) {
  return (input_window_t)GetAncestor((HWND)w, GA_ROOT);
}

uint32_t window_process_id(input_state_t*, input_window_t w) {
  DWORD pid = 0;
  GetWindowThreadProcessId((HWND)w, &pid);
  return pid;
}

int process_image_path(input_state_t*, uint32_t pid, wchar_t* path, size_t cap) {
  if (cap == 0) return -1;
  path[0] = 0;
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!h) return (int)GetLastError();
  DWORD units = cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)cap;
  DWORD n = K32GetModuleFileNameExW(h, nullptr, path, units);
  int rc = n == 0 ? (int)GetLastError() : 0;
  CloseHandle(h);
  // A cut path is not always terminated.
  if (n < units)
    path[n] = 0;
  else
    path[units - 1] = 0;
  return rc;
}

// SendInput reports a failure as fewer events taken; a zero error code is still one.
int send_inputs(INPUT* in, UINT n) {
  if (SendInput(n, in, sizeof(INPUT)) == n) return 0;
  DWORD e = GetLastError();
  return e ? (int)e : -1;
}

// Named keys by virtual-key code with the key's scan code, and the extended-key flag
// for the keys that sit apart from the main block (arrows, the navigation block, right
// modifiers, media keys): without it Windows reads them as their number-pad twins.
int named_key_event(input_state_t*, key_id_t key, uint32_t flags) {
  const key_row_t* row = key_row(key);
  if (!row) return -1;
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = row->vk;
  in.ki.wScan = (WORD)MapVirtualKeyW(row->vk, MAPVK_VK_TO_VSC);
  in.ki.dwFlags = (row->vk_extended ? KEYEVENTF_EXTENDEDKEY : 0) | ((flags & KEY_UP) ? KEYEVENTF_KEYUP : 0);
  return send_inputs(&in, 1);
}

// Text as the character itself, whatever the keyboard layout: each UTF-16 unit goes as
// a Unicode key press and release, a character outside the Basic Multilingual Plane as
// its surrogate pair, all in one call so that no other input comes between them.
int type_code_point(input_state_t*, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  WORD units[2];
  UINT n = 0;
  if (cp > 0xFFFF) {
    units[n++] = (WORD)(0xD800 + ((cp - 0x10000) >> 10));
    units[n++] = (WORD)(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    units[n++] = (WORD)cp;
  }
  INPUT in[4] = {};
  for (UINT i = 0; i < 2 * n; i++) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wScan = units[i / 2];
    in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i % 2 ? KEYEVENTF_KEYUP : 0);
  }
  return send_inputs(in, 2 * n);
}

uint32_t keyboard_support(input_state_t*) { return KEYBOARD_KEYS | KEYBOARD_TEXT; }

input_window_t foreground_window(input_state_t*) { return (input_window_t)GetForegroundWindow(); }

int set_foreground_window(input_state_t*, input_window_t w) { return SetForegroundWindow((HWND)w) ? 0 : -1; }

}  // namespace

const input_ops_t input_ops_win32 = {
    "win32",           mouse_event,   key_event,         get_cursor_pos,     set_cursor_pos,    get_system_metrics,
    window_from_point, root_ancestor, window_process_id, process_image_path, foreground_window, set_foreground_window,
    named_key_event,   type_code_point, keyboard_support,  nothing_to_close,
    0,
};

int input_win32_open(const char** why) {
  *why = "";
  return 0;
}
