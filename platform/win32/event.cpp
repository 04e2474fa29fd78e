// Events over kernel event objects. The record a caller holds (os_event) is never freed,
// so a thread that read the handle from its record just before another thread closed it
// still finds a live record that says the event is closed. The kernel handle itself is
// closed by the last thread that leaves the record after the close: every set and wait
// enters the record first, so the handle is never used after CloseHandle and its value
// can never name an object created later.
//
// Closing sets the event. A waiter that wakes and finds the record closed sets the event
// again before it leaves, so an auto-reset event wakes its waiters one after the other
// until every one has gone, and a wait that begins after the close returns at once.
#include "platform/event.h"
#include "win_api.h"

struct os_event_object {
  HANDLE h;
  volatile LONG users;
  volatile LONG closed;
  volatile LONG handle_closed;
};

namespace {

bool is_closed(os_event e) { return InterlockedCompareExchange(&e->closed, 0, 0) != 0; }

void enter(os_event e) { InterlockedIncrement(&e->users); }

void leave(os_event e) {
  DWORD saved = GetLastError();
  if (InterlockedDecrement(&e->users) == 0 && is_closed(e) && InterlockedExchange(&e->handle_closed, 1) == 0)
    CloseHandle(e->h);
  SetLastError(saved);
}

}  // namespace

os_event os_event_create(bool manual_reset, bool initially_signalled) {
  os_event e = (os_event)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(os_event_object));
  if (!e) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  e->h = CreateEventW(nullptr, manual_reset, initially_signalled, nullptr);
  if (!e->h) {
    DWORD code = GetLastError();
    HeapFree(GetProcessHeap(), 0, e);  // nobody else has seen it
    SetLastError(code);
    return nullptr;
  }
  return e;
}

int os_event_set(os_event e) {
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
  }
  enter(e);
  int rc = 0;
  if (!is_closed(e) && !SetEvent(e->h)) rc = (int)GetLastError();
  leave(e);
  return rc;
}

uint32_t os_event_wait(os_event e, uint32_t timeout_ms) {
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return OS_WAIT_FAILED;
  }
  enter(e);
  // A closed event releases every waiter and is not consumed; the caller's record tells
  // it the event is gone.
  uint32_t r = OS_WAIT_OBJECT_0;
  if (!is_closed(e)) {
    r = WaitForSingleObject(e->h, timeout_ms);
    if (is_closed(e)) {
      SetEvent(e->h);
      if (r == WAIT_TIMEOUT) r = OS_WAIT_OBJECT_0;
    }
  }
  leave(e);
  return r;
}

int os_event_close(os_event e) {
  if (!e || InterlockedExchange(&e->closed, 1) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
  }
  enter(e);
  SetEvent(e->h);
  leave(e);
  return 0;
}
