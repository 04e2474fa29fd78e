// The Windows console: window and title, control handlers, console input records and
// the registered wait on the console input buffer.
#include "platform/console.h"
#include "platform/control_handlers.h"
#include <stdio.h>
#include "win_api.h"

namespace {

// One routine of ours stands for all of the program's handlers with the system.
BOOL WINAPI on_control(DWORD type) { return control_handlers_run(type) ? TRUE : FALSE; }

struct input_wait_t {
  HANDLE wait;
  console_input_fn fn;
  void* context;
  volatile DWORD running_thread;  // the wait thread while it runs the callback, else 0
};

VOID CALLBACK on_input(PVOID p, BOOLEAN timer_fired) {
  input_wait_t* w = (input_wait_t*)p;
  InterlockedExchange((volatile LONG*)&w->running_thread, (LONG)GetCurrentThreadId());
  w->fn(w->context, timer_fired != FALSE);
  InterlockedExchange((volatile LONG*)&w->running_thread, 0);
}

bool is_console_input(HANDLE h) {
  DWORD mode;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

os_handle os_console_window() { return GetConsoleWindow(); }

uint32_t os_console_alloc() { return AllocConsole() ? 0 : GetLastError(); }

void os_console_free() { FreeConsole(); }

void os_console_set_title(const wchar_t* title) {
  if (title) SetConsoleTitleW(title);
}

os_handle os_stdin_handle() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void os_console_control_handler(console_control_fn fn, bool add) {
  if (!fn) return;
  bool any = control_handlers_change(fn, add) > 0;
  SetConsoleCtrlHandler(on_control, FALSE);
  if (any) SetConsoleCtrlHandler(on_control, TRUE);
}

void os_console_flush_input(os_handle in) {
  if (in) FlushConsoleInputBuffer((HANDLE)in);
}

bool os_console_read_input(os_handle in, key_record_t* recs, uint32_t max, uint32_t* got) {
  *got = 0;
  INPUT_RECORD buf[128];
  DWORD want = max < 128 ? max : 128;
  DWORD n = 0;
  if (!in || want == 0) return in != nullptr;
  if (!ReadConsoleInputW((HANDLE)in, buf, want, &n)) return false;
  for (DWORD i = 0; i < n; i++) {
    recs[i].event_type = buf[i].EventType;
    recs[i].key_down = buf[i].EventType == KEY_EVENT && buf[i].Event.KeyEvent.bKeyDown;
    recs[i].vk = buf[i].EventType == KEY_EVENT ? buf[i].Event.KeyEvent.wVirtualKeyCode : 0;
  }
  *got = n;
  return true;
}

// Only a console input buffer gets a wait: a redirected input handle would be signalled
// without end.
os_handle os_console_register_input_wait(os_handle in, console_input_fn fn, void* context) {
  if (!fn || !is_console_input((HANDLE)in)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  input_wait_t* w = (input_wait_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(input_wait_t));
  if (!w) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  w->fn = fn;
  w->context = context;
  if (!RegisterWaitForSingleObject(&w->wait, (HANDLE)in, on_input, w, INFINITE, WT_EXECUTEINWAITTHREAD)) {
    DWORD code = GetLastError();
    HeapFree(GetProcessHeap(), 0, w);
    SetLastError(code);
    return nullptr;
  }
  return w;
}

void os_console_unregister_input_wait(os_handle wait) {
  if (!wait) return;
  input_wait_t* w = (input_wait_t*)wait;
  if (w->running_thread == GetCurrentThreadId()) {
    // Removed from its own callback: waiting for the callback would wait for ever, and
    // the callback still reads the record, which is therefore left to it.
    UnregisterWaitEx(w->wait, nullptr);
    return;
  }
  UnregisterWaitEx(w->wait, INVALID_HANDLE_VALUE);
  HeapFree(GetProcessHeap(), 0, w);
}

void os_console_restore_terminal() {}

void os_streams_unbuffered() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  setvbuf(stdin, nullptr, _IONBF, 0);
}

void os_streams_reopen_console() {
  (void)!freopen("CONOUT$", "wt+", stdout);
  (void)!freopen("CONOUT$", "wt+", stderr);
  (void)!freopen("CONIN$", "rt+", stdin);
}

void os_streams_reopen_null() {
  (void)!freopen("NUL", "w+", stdout);
  (void)!freopen("NUL", "w+", stderr);
  (void)!freopen("NUL", "r+", stdin);
}
