#include "app/console.h"
#include <stdlib.h>
#include <string.h>

console_t console;

namespace {

const wchar_t console_title[] = L"swipehost";
const uint32_t input_batch = 128;
const uint16_t vk_escape = 27;
const uint16_t vk_q = 81;

bool is_stop_key(const key_record_t& r) {
  return r.event_type == CONSOLE_KEY_EVENT && r.key_down && (r.vk == vk_escape || r.vk == vk_q);
}

// Returns once a running callback has finished, so nothing it does can outlive the wait.
void release_input_wait() {
  if (!console.input_wait) return;
  os_console_unregister_input_wait(console.input_wait);
  console.input_wait = nullptr;
}

}  // namespace

void console_setup() {
  console.exit_event.create(true, false);
  os_streams_unbuffered();
  console.stdin_handle = os_stdin_handle();
  console.console_window = os_console_window();
  if (console.console_window) {
    os_console_set_title(console_title);
    console.console_inherited = true;
  } else {
    console.console_inherited = false;
  }
  console_hook();
  atexit(console_teardown);
}

uint32_t console_attach() {
  uint32_t rc = os_console_alloc();
  if (rc != 0) return rc;
  console.console_window = os_console_window();
  if (console.console_window) os_console_set_title(console_title);
  if (!console.console_inherited) os_streams_reopen_console();
  os_streams_unbuffered();
  console.stdin_handle = os_stdin_handle();
  console_hook();
  return 0;
}

int32_t console_hook() {
  if (!console.console_window) return -1;
  os_console_control_handler(on_console_control, false);
  os_console_control_handler(on_console_control, true);
  if (!console.stdin_handle) return -1;
  os_console_flush_input(console.stdin_handle);
  release_input_wait();
  console.input_wait =
      os_console_register_input_wait(console.stdin_handle, on_console_input, console.stdin_handle);
  return 0;
}

void console_detach() {
  release_input_wait();
  os_streams_reopen_null();
  os_console_free();
  console.console_inherited = false;
  console.console_window = nullptr;
}

void console_teardown() {
  if (console.console_window && !console.control_event_seen && !console.console_inherited)
    console_detach();
  // An inherited console keeps its wait until here; its callback must not set the event
  // after the close below.
  release_input_wait();
  console.exit_event.close();
  memset((void*)&console, 0, sizeof console);
}

bool on_console_control(uint32_t type) {
  console.control_event_seen = true;
  console.exit_event.signal();
  return true;
}

void on_console_input(void* context, bool timer_fired) {
  if (!context) return;
  key_record_t recs[input_batch];
  uint32_t got = 0;
  if (os_console_read_input(context, recs, input_batch, &got)) {
    for (uint32_t i = 0; i < got; i++) {
      if (!is_stop_key(recs[i])) continue;
      os_console_flush_input(context);
      console.exit_event.signal();
      return;
    }
  }
  os_console_flush_input(context);
}
