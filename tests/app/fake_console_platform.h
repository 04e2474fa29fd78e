// A recording stand-in for the platform's console layer, with the Windows meanings the
// console object is written for: a handler list that keeps duplicates, a console that
// may be missing and can be allocated, a queue of input records.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "platform/console.h"

struct fake_console_platform_t {
  // What the "system" looks like.
  bool has_window = true;
  bool has_stdin = true;
  uint32_t alloc_error = 183;  // the process already has a console
  bool read_ok = true;
  std::vector<key_record_t> input;

  // What the console object did.
  std::vector<console_control_fn> handlers;  // installed handlers, in order, duplicates kept
  int waits_live = 0;
  int waits_registered = 0;
  void* wait_context = nullptr;
  console_input_fn wait_fn = nullptr;
  int flushes = 0;
  int reads = 0;
  uint32_t last_read_max = 0;
  std::wstring title;
  int titles_set = 0;
  std::vector<std::string> calls;  // "alloc", "free", "reopen_console", "reopen_null", "register", "unregister"
  std::function<void()> on_unregister;
};

extern fake_console_platform_t fake_console;
void fake_console_reset();
os_handle fake_stdin_handle();
