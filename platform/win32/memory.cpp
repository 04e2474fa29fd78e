// The memory operations of the RAM block on Windows: large pages, the lock-memory
// privilege, Address Windowing Extensions, the working set and page locking.
#include "platform/memory.h"
#include <malloc.h>
#include "win_api.h"

namespace {

uint32_t result(BOOL ok) { return ok ? 0 : GetLastError(); }

typedef SIZE_T(WINAPI* large_page_minimum_fn)();

uint32_t os_large_page_minimum() {
  HMODULE k = LoadLibraryExW(L"kernel32.dll", nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!k) return 0;
  large_page_minimum_fn fn = (large_page_minimum_fn)(void*)GetProcAddress(k, "GetLargePageMinimum");
  SIZE_T minimum = fn ? fn() : 0;
  FreeLibrary(k);
  return minimum <= 0xFFFFFFFFu ? (uint32_t)minimum : 0;
}

void* os_current_process() { return GetCurrentProcess(); }

uint32_t os_open_process_token(void* process, uint32_t access, void** token) {
  HANDLE t = nullptr;
  BOOL ok = OpenProcessToken((HANDLE)process, access, &t);
  *token = ok ? t : nullptr;
  return result(ok);
}

uint32_t os_lookup_lock_memory_privilege(uint64_t* id) {
  LUID luid;
  if (!LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &luid)) return GetLastError();
  *id = ((uint64_t)(uint32_t)luid.HighPart << 32) | luid.LowPart;
  return 0;
}

// A success may leave ERROR_NOT_ALL_ASSIGNED as the last error: the account does not
// hold the privilege.
uint32_t os_adjust_token_privilege(void* token, uint64_t id, uint32_t attributes) {
  TOKEN_PRIVILEGES tp;
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid.LowPart = (DWORD)id;
  tp.Privileges[0].Luid.HighPart = (LONG)(id >> 32);
  tp.Privileges[0].Attributes = attributes;
  return result(AdjustTokenPrivileges((HANDLE)token, FALSE, &tp, 0, nullptr, nullptr));
}

uint64_t os_system_page_size() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwPageSize;
}

void* os_heap_alloc(uint64_t bytes) {
  if (bytes > (SIZE_T)-1) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HeapAlloc(GetProcessHeap(), 0, (SIZE_T)bytes);
}
void os_heap_free(void* p) { HeapFree(GetProcessHeap(), 0, p); }

uint32_t os_allocate_physical_pages(void* process, uint64_t* pages, uint64_t* pfns) {
  ULONG_PTR n = (ULONG_PTR)*pages;
  BOOL ok = AllocateUserPhysicalPages((HANDLE)process, &n, (PULONG_PTR)pfns);
  *pages = n;
  return result(ok);
}

uint32_t os_free_physical_pages(void* process, uint64_t* pages, uint64_t* pfns) {
  ULONG_PTR n = (ULONG_PTR)*pages;
  BOOL ok = FreeUserPhysicalPages((HANDLE)process, &n, (PULONG_PTR)pfns);
  *pages = n;
  return result(ok);
}

void* os_reserve_range(uint64_t size) {
  return VirtualAlloc(nullptr, (SIZE_T)size, MEM_RESERVE | MEM_PHYSICAL, PAGE_READWRITE);
}

uint32_t os_release_range(void* va, uint64_t) { return result(VirtualFree(va, 0, MEM_RELEASE)); }

uint32_t os_map_physical_pages(void* va, uint64_t pages, uint64_t* pfns) {
  return result(MapUserPhysicalPages(va, (ULONG_PTR)pages, (PULONG_PTR)pfns));
}

uint32_t os_set_working_set(void* process, uint64_t min, uint64_t max) {
  return result(SetProcessWorkingSetSize((HANDLE)process, (SIZE_T)min, (SIZE_T)max));
}

void* os_aligned_alloc(uint64_t size, uint64_t alignment) {
  if (size > (SIZE_T)-1 || alignment > (SIZE_T)-1) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* p = _aligned_malloc((size_t)size, (size_t)alignment);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}
void os_aligned_free(void* p) { _aligned_free(p); }

uint32_t os_lock(void* p, uint64_t size) { return result(VirtualLock(p, (SIZE_T)size)); }
uint32_t os_unlock(void* p, uint64_t size) { return result(VirtualUnlock(p, (SIZE_T)size)); }

uint32_t os_memory_last_error() { return GetLastError(); }

}  // namespace

const mem_platform_t mem_platform_default = {
    os_large_page_minimum,
    os_current_process,
    os_open_process_token,
    os_lookup_lock_memory_privilege,
    os_adjust_token_privilege,
    os_system_page_size,
    os_heap_alloc,
    os_heap_free,
    os_allocate_physical_pages,
    os_free_physical_pages,
    os_reserve_range,
    os_release_range,
    os_map_physical_pages,
    os_set_working_set,
    os_aligned_alloc,
    os_aligned_free,
    os_lock,
    os_unlock,
    os_memory_last_error,
};
