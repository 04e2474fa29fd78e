// Threads on CreateThread. The thread handle is the os_thread itself.
#include "platform/thread.h"
#include "win_api.h"

namespace {

struct start_t {
  os_thread_routine routine;
  void* arg;
};

DWORD WINAPI trampoline(LPVOID p) {
  start_t s = *(start_t*)p;
  HeapFree(GetProcessHeap(), 0, p);
  return s.routine(s.arg);
}

}  // namespace

os_thread os_thread_create(uint64_t stack_size, uint32_t creation_flags, os_thread_routine routine, void* arg,
                           uint32_t* id) {
  start_t* s = (start_t*)HeapAlloc(GetProcessHeap(), 0, sizeof(start_t));
  if (!s) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->routine = routine;
  s->arg = arg;
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, (SIZE_T)stack_size, trampoline, s, creation_flags, &tid);
  if (!h) {
    DWORD code = GetLastError();
    HeapFree(GetProcessHeap(), 0, s);
    SetLastError(code);
    return nullptr;
  }
  if (id) *id = tid;
  return (os_thread)h;
}

uint32_t os_thread_wait(os_thread t, uint32_t timeout_ms) { return WaitForSingleObject((HANDLE)t, timeout_ms); }

int os_thread_close(os_thread t) { return CloseHandle((HANDLE)t) ? 0 : (int)GetLastError(); }

int os_thread_terminate(os_thread t, uint32_t exit_code) {
  return TerminateThread((HANDLE)t, exit_code) ? 0 : (int)GetLastError();
}

void os_thread_yield() { SwitchToThread(); }

// Windows sets no per-process limit on sockets.
void os_raise_open_file_limit() {}
void os_sleep_ms(uint32_t ms) { Sleep(ms); }

uint64_t os_monotonic_ms() { return GetTickCount64(); }

void os_system_info(uint64_t* page_size, uint64_t* allocation_granularity) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  if (page_size) *page_size = si.dwPageSize;
  if (allocation_granularity) *allocation_granularity = si.dwAllocationGranularity;
}

// One allocation granule (64 KiB) is too little for a thread that formats wide output,
// walks a TLS handshake inside the library or reads a process image path: each engine
// thread reserves 256 KiB, of which only the pages it touches are committed.
uint64_t os_engine_thread_stack(uint64_t allocation_granularity) {
  const uint64_t least = 256 * 1024;
  return allocation_granularity > least ? allocation_granularity : least;
}

void os_raise_priority() {
  SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
  SetProcessPriorityBoost(GetCurrentProcess(), TRUE);
}

void os_exit_now(uint32_t code) {
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}
