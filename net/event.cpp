// The event record with its validity flag: create, signal, wait, close.
#include "net/event.h"

void event_t::create(bool manual_reset, bool initially_signalled) {
  handle = os_event_create(manual_reset, initially_signalled);
  valid = handle != nullptr;
  if (!valid) (void)os_last_error();
}

void event_t::signal() {
  os_event h = handle;
  if (valid && h && os_event_set(h) != 0) (void)os_last_error();
}

uint32_t event_t::wait(uint32_t timeout_ms) {
  os_event h = handle;
  if (!valid || !h) return OS_WAIT_FAILED;
  uint32_t r = os_event_wait(h, timeout_ms);
  if (r == OS_WAIT_OBJECT_0 || r == OS_WAIT_ABANDONED) return EVENT_WAIT_OK;
  if (r == OS_WAIT_TIMEOUT) return EVENT_WAIT_TIMEOUT;
  uint32_t e = os_last_error();
  return e ? e : OS_WAIT_FAILED;
}

void event_t::close() {
  if (!valid.exchange(false)) return;
  os_event h = handle;
  os_event_set(h);
  if (os_event_close(h) != 0) (void)os_last_error();
  handle = nullptr;
}
