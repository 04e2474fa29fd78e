// A window that reports the mouse, key and character messages it receives, one line
// each on standard output, for the end-to-end test under Wine.
// Usage: click_target X Y WIDTH HEIGHT SECONDS (the window closes itself after SECONDS).
#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  printf("\n");
  fflush(stdout);
}

const char* ctrl(WPARAM w) { return (GET_KEYSTATE_WPARAM(w) & MK_CONTROL) ? " ctrl" : ""; }

LRESULT CALLBACK on_message(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_LBUTTONDOWN: say("down L"); return 0;
    case WM_LBUTTONUP: say("up L"); return 0;
    case WM_RBUTTONDOWN: say("down R"); return 0;
    case WM_RBUTTONUP: say("up R"); return 0;
    case WM_MBUTTONDOWN: say("down M"); return 0;
    case WM_MBUTTONUP: say("up M"); return 0;
    case WM_MOUSEWHEEL: say("wheel %d%s", GET_WHEEL_DELTA_WPARAM(w), ctrl(w)); return 0;
    case WM_MOUSEHWHEEL: say("hwheel %d%s", GET_WHEEL_DELTA_WPARAM(w), ctrl(w)); return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: say("keydown %u", (unsigned)w); return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP: say("keyup %u", (unsigned)w); return 0;
    // One UTF-16 unit each, so a character outside the Basic Multilingual Plane shows
    // as its two surrogates.
    case WM_CHAR: say("char %u", (unsigned)w); return 0;
    case WM_TIMER: DestroyWindow(h); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: click_target X Y WIDTH HEIGHT SECONDS\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
  UINT seconds = (UINT)atoi(argv[5]);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = on_message;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
  wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
  wc.lpszClassName = L"click_target";
  if (!RegisterClassW(&wc)) return 1;
  HWND win = CreateWindowExW(WS_EX_TOPMOST, L"click_target", L"click target", WS_POPUP | WS_VISIBLE, x, y, w, h,
                             nullptr, nullptr, wc.hInstance, nullptr);
  if (!win) return 1;
  SetTimer(win, 1, seconds * 1000, nullptr);
  SetForegroundWindow(win);
  say("ready %lu", (unsigned long)GetCurrentProcessId());
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
