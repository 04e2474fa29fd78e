// The console object: the exit event that ends the run, and the hooks through which
// the operator sets it (Esc or Q in the console, or a console control event).
#pragma once
#include <stdint.h>
#include "net/event.h"
#include "platform/console.h"

struct console_t {
  bool control_event_seen;  // a control event arrived; never cleared
  bool console_inherited;   // the console existed at set-up and is not ours to give back
  os_handle input_wait;     // the registered wait on console input, or null
  os_handle stdin_handle;
  event_t exit_event;       // manual-reset; set once, never reset
  os_handle console_window;
};

extern console_t console;

// Runs once before main: creates exit_event, makes the streams unbuffered, sets the
// title and installs the hooks when there is a console window, and registers
// console_teardown as an exit handler.
void console_setup();
// Allocates a console when the process has none: 0, or the error code of the failed
// allocation (the process already has one).
uint32_t console_attach();
// Installs the control handler exactly once and (re)registers the input wait: 0, or -1
// without a console window or a standard input handle.
int32_t console_hook();
// Gives back a console that the program allocated.
void console_detach();
// The exit handler.
void console_teardown();

// The console control handler: records the event and sets exit_event.
bool on_console_control(uint32_t type);
// The console-input callback: Esc or Q pressed sets exit_event; all waiting input is
// consumed either way.
void on_console_input(void* context, bool timer_fired);
