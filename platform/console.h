// The console: window and title, control events, and key input.
#pragma once
#include "platform/types.h"

// Console control event types.
enum : uint32_t {
  CONSOLE_CTRL_C = 0,
  CONSOLE_CTRL_BREAK = 1,
  CONSOLE_CTRL_CLOSE = 2,
  CONSOLE_CTRL_LOGOFF = 5,
  CONSOLE_CTRL_SHUTDOWN = 6,
};

// One console input record, reduced to what the program reads.
enum : uint16_t { CONSOLE_KEY_EVENT = 1 };
struct key_record_t {
  uint16_t event_type;  // CONSOLE_KEY_EVENT for keys
  bool key_down;
  uint16_t vk;          // virtual-key code (27 Esc, 81 Q, ...)
};

typedef void* os_handle;
typedef bool (*console_control_fn)(uint32_t type);
typedef void (*console_input_fn)(void* context, bool timer_fired);

os_handle os_console_window();                  // null when the process has no console window
uint32_t os_console_alloc();                    // 0, or the error code (a console exists already)
void os_console_free();
void os_console_set_title(const wchar_t* title);
os_handle os_stdin_handle();                    // null when there is none
void os_console_control_handler(console_control_fn fn, bool add);
void os_console_flush_input(os_handle in);
// Reads up to max records; false when the read failed.
bool os_console_read_input(os_handle in, key_record_t* recs, uint32_t max, uint32_t* got);
// Calls fn(context) each time input is waiting on `in`; null when no wait was registered.
os_handle os_console_register_input_wait(os_handle in, console_input_fn fn, void* context);
// Removes the wait and returns once a running callback has finished.
void os_console_unregister_input_wait(os_handle wait);
// Puts back the terminal modes that registering the input wait changed. Safe to call
// more than once and from any thread; does nothing where no modes were changed.
void os_console_restore_terminal();

// The standard streams: unbuffered; reopened on the console or on the null device.
void os_streams_unbuffered();
void os_streams_reopen_console();
void os_streams_reopen_null();
