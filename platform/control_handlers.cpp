#include "platform/control_handlers.h"
#include <mutex>

namespace {
const int max_handlers = 16;
std::mutex handlers_lock;
console_control_fn handlers[max_handlers];
int handler_count = 0;
}  // namespace

int control_handlers_change(console_control_fn fn, bool add) {
  std::lock_guard<std::mutex> hold(handlers_lock);
  if (add) {
    if (handler_count < max_handlers) handlers[handler_count++] = fn;
  } else {
    for (int i = handler_count - 1; i >= 0; i--) {
      if (handlers[i] != fn) continue;
      for (int j = i; j + 1 < handler_count; j++) handlers[j] = handlers[j + 1];
      handler_count--;
      break;
    }
  }
  return handler_count;
}

bool control_handlers_run(uint32_t type) {
  console_control_fn copy[max_handlers];
  int n;
  {
    std::lock_guard<std::mutex> hold(handlers_lock);
    n = handler_count;
    for (int i = 0; i < n; i++) copy[i] = handlers[i];
  }
  for (int i = n - 1; i >= 0; i--)
    if (copy[i](type)) return true;
  return false;
}
