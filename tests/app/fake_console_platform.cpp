#include "fake_console_platform.h"
#include <algorithm>

fake_console_platform_t fake_console;

namespace {
int window_marker;
int stdin_marker;
int wait_markers[64];
}  // namespace

void fake_console_reset() { fake_console = fake_console_platform_t(); }
os_handle fake_stdin_handle() { return &stdin_marker; }

os_handle os_console_window() { return fake_console.has_window ? &window_marker : nullptr; }

uint32_t os_console_alloc() {
  fake_console.calls.push_back("alloc");
  if (fake_console.alloc_error) return fake_console.alloc_error;
  fake_console.has_window = true;
  return 0;
}

void os_console_free() {
  fake_console.calls.push_back("free");
  fake_console.has_window = false;
}

void os_console_set_title(const wchar_t* title) {
  fake_console.title = title;
  fake_console.titles_set++;
}

os_handle os_stdin_handle() { return fake_console.has_stdin ? &stdin_marker : nullptr; }

void os_console_control_handler(console_control_fn fn, bool add) {
  auto& h = fake_console.handlers;
  if (add) {
    h.push_back(fn);
  } else {
    auto it = std::find(h.rbegin(), h.rend(), fn);
    if (it != h.rend()) h.erase(std::next(it).base());
  }
}

void os_console_flush_input(os_handle in) {
  fake_console.flushes++;
  fake_console.input.clear();
}

bool os_console_read_input(os_handle in, key_record_t* recs, uint32_t max, uint32_t* got) {
  fake_console.reads++;
  fake_console.last_read_max = max;
  *got = 0;
  if (!fake_console.read_ok) return false;
  auto& q = fake_console.input;
  while (*got < max && !q.empty()) {
    recs[(*got)++] = q.front();
    q.erase(q.begin());
  }
  return true;
}

os_handle os_console_register_input_wait(os_handle in, console_input_fn fn, void* context) {
  fake_console.calls.push_back("register");
  fake_console.waits_registered++;
  fake_console.waits_live++;
  fake_console.wait_fn = fn;
  fake_console.wait_context = context;
  return &wait_markers[fake_console.waits_registered % 64];
}

void os_console_unregister_input_wait(os_handle wait) {
  fake_console.calls.push_back("unregister");
  if (fake_console.on_unregister) fake_console.on_unregister();
  if (wait) fake_console.waits_live--;
}

void os_console_restore_terminal() {}

void os_streams_unbuffered() {}
void os_streams_reopen_console() { fake_console.calls.push_back("reopen_console"); }
void os_streams_reopen_null() { fake_console.calls.push_back("reopen_null"); }
