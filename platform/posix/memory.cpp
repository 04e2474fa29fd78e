// The memory operations of the RAM block on Linux.
//
// Large pages are the kernel's huge pages. The lock-memory privilege is the capability
// to lock memory (CAP_IPC_LOCK). "Physical pages" are huge pages reserved by the system
// administrator (vm.nr_hugepages), owned through a hugetlb memory file: allocating
// pages sizes that file, reserving an address range maps an inaccessible range aligned
// to the huge page size, mapping places the file's pages over it populated and locked,
// and freeing the pages closes the file. A frame number names the file's slot and the
// page's index in it. The ordinary path is an aligned heap allocation, locked with
// mlock after the locked-memory limit has been raised in place of the working set.
#include "platform/memory.h"
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "platform/types.h"

namespace {

// A field of /proc/meminfo ("Hugepagesize:", "HugePages_Free:"), without its unit;
// 0 when it is missing.
uint64_t meminfo_field(const char* name) {
  FILE* f = fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  size_t n = strlen(name);
  uint64_t value = 0;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, name, n) == 0) {
      value = strtoull(line + n, nullptr, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

uint64_t huge_page_bytes() { return meminfo_field("Hugepagesize:") * 1024; }
uint64_t page_bytes() { return (uint64_t)sysconf(_SC_PAGESIZE); }

uint64_t round_up(uint64_t n, uint64_t to) { return to ? (n + to - 1) / to * to : n; }

uint32_t fail(int code) {
  errno = code;
  return (uint32_t)code;
}
uint32_t succeed() {
  errno = 0;
  return 0;
}

// The huge page files that back physical blocks.
enum { PAGE_FILES = 16 };
struct page_file_t {
  int fd;
  uint64_t pages;  // system pages
};
page_file_t page_files[PAGE_FILES];
pthread_mutex_t page_files_mutex = PTHREAD_MUTEX_INITIALIZER;

uint64_t frame_number(unsigned slot, uint64_t index) { return ((uint64_t)(slot + 1) << 32) | index; }

// The file that a run of frame numbers belongs to, or -1 when they do not name pages
// of one live file in order from its first page.
int page_file_of(uint64_t pages, const uint64_t* pfns) {
  if (pages == 0 || !pfns) return -1;
  uint64_t slot = (pfns[0] >> 32) - 1;
  if (slot >= PAGE_FILES || (pfns[0] & 0xFFFFFFFFu) != 0) return -1;
  for (uint64_t i = 1; i < pages; i++)
    if (pfns[i] != pfns[0] + i) return -1;
  pthread_mutex_lock(&page_files_mutex);
  bool live = page_files[slot].pages >= pages;
  pthread_mutex_unlock(&page_files_mutex);
  return live ? (int)slot : -1;
}

uint32_t os_large_page_minimum() {
  uint64_t bytes = huge_page_bytes();
  return bytes <= UINT32_MAX ? (uint32_t)bytes : 0;
}

int process_marker;
int token_marker;
void* os_current_process() { return &process_marker; }
uint32_t os_open_process_token(void* process, uint32_t access, void** token) {
  *token = &token_marker;
  return succeed();
}

uint32_t os_lookup_lock_memory_privilege(uint64_t* id) {
  *id = CAP_IPC_LOCK;
  return succeed();
}

// Makes the capability effective when it is permitted. Like an account without the
// privilege, a process without the capability, or a system without reserved huge pages,
// gets a call that succeeds with a nonzero last error.
uint32_t os_adjust_token_privilege(void* token, uint64_t id, uint32_t attributes) {
  if (id != CAP_IPC_LOCK || attributes != MEM_PRIVILEGE_ENABLED) return fail(EINVAL);
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  memset(data, 0, sizeof data);
  if (syscall(SYS_capget, &header, data) != 0) return fail(errno);
  uint32_t bit = CAP_TO_MASK(CAP_IPC_LOCK);
  __user_cap_data_struct* word = &data[CAP_TO_INDEX(CAP_IPC_LOCK)];
  if (!(word->effective & bit)) {
    if (!(word->permitted & bit)) {
      errno = EPERM;
      return 0;
    }
    word->effective |= bit;
    if (syscall(SYS_capset, &header, data) != 0) return fail(errno);
  }
  if (meminfo_field("HugePages_Free:") == 0) {
    errno = ENOMEM;
    return 0;
  }
  return succeed();
}

uint64_t os_system_page_size() { return page_bytes(); }

void* os_heap_alloc(uint64_t bytes) {
  if (bytes > SIZE_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  return malloc((size_t)bytes);
}
void os_heap_free(void* p) { free(p); }

// Grants what the reserved huge pages can hold, at most the pages asked for.
uint32_t os_allocate_physical_pages(void* process, uint64_t* pages, uint64_t* pfns) {
  uint64_t want = *pages;
  *pages = 0;
  uint64_t page = page_bytes();
  uint64_t huge = huge_page_bytes();
  if (want == 0 || page == 0 || huge < page) return fail(EINVAL);
  uint64_t grant = meminfo_field("HugePages_Free:") * (huge / page);
  if (grant > want) grant = want;
  if (grant == 0) return fail(ENOMEM);
  if (grant > UINT32_MAX) grant = UINT32_MAX;

  pthread_mutex_lock(&page_files_mutex);
  unsigned slot = 0;
  while (slot < PAGE_FILES && page_files[slot].pages != 0) slot++;
  if (slot == PAGE_FILES) {
    pthread_mutex_unlock(&page_files_mutex);
    return fail(EMFILE);
  }
  int fd = memfd_create("swipehost-ram", MFD_HUGETLB | MFD_CLOEXEC);
  if (fd < 0 || fallocate(fd, 0, 0, (off_t)round_up(grant * page, huge)) != 0) {
    int code = errno;
    if (fd >= 0) close(fd);
    pthread_mutex_unlock(&page_files_mutex);
    return fail(code);
  }
  page_files[slot].fd = fd;
  page_files[slot].pages = grant;
  pthread_mutex_unlock(&page_files_mutex);

  for (uint64_t i = 0; i < grant; i++) pfns[i] = frame_number(slot, i);
  *pages = grant;
  return succeed();
}

// Frees the whole file the frame numbers belong to.
uint32_t os_free_physical_pages(void* process, uint64_t* pages, uint64_t* pfns) {
  int slot = page_file_of(*pages, pfns);
  if (slot < 0) return fail(EINVAL);
  pthread_mutex_lock(&page_files_mutex);
  close(page_files[slot].fd);
  *pages = page_files[slot].pages;
  page_files[slot].fd = -1;
  page_files[slot].pages = 0;
  pthread_mutex_unlock(&page_files_mutex);
  return succeed();
}

const int reserve_flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// An inaccessible range of `size` bytes (whole huge pages) aligned to the huge page size.
void* os_reserve_range(uint64_t size) {
  uint64_t huge = huge_page_bytes();
  uint64_t length = round_up(size, huge);
  if (huge == 0 || length == 0 || length > SIZE_MAX - huge) {
    errno = EINVAL;
    return nullptr;
  }
  uint8_t* p = (uint8_t*)mmap(nullptr, (size_t)(length + huge), PROT_NONE, reserve_flags, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uint8_t* start = (uint8_t*)round_up((uintptr_t)p, huge);
  if (start > p) munmap(p, (size_t)(start - p));
  uint8_t* end = start + length;
  if (p + length + huge > end) munmap(end, (size_t)(p + length + huge - end));
  return start;
}

uint32_t os_release_range(void* va, uint64_t size) {
  if (munmap(va, (size_t)round_up(size, huge_page_bytes())) != 0) return fail(errno);
  return succeed();
}

uint32_t os_map_physical_pages(void* va, uint64_t pages, uint64_t* pfns) {
  uint64_t length = round_up(pages * page_bytes(), huge_page_bytes());
  if (!pfns) {
    // Back to an inaccessible reservation, which also drops the file's mapping.
    if (mmap(va, (size_t)length, PROT_NONE, reserve_flags | MAP_FIXED, -1, 0) == MAP_FAILED) return fail(errno);
    return succeed();
  }
  int slot = page_file_of(pages, pfns);
  if (slot < 0) return fail(EINVAL);
  pthread_mutex_lock(&page_files_mutex);
  int fd = page_files[slot].fd;
  pthread_mutex_unlock(&page_files_mutex);
  void* p = mmap(va, (size_t)length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE | MAP_LOCKED, fd, 0);
  if (p == MAP_FAILED) return fail(errno);
  return succeed();
}

// Raises the soft locked-memory limit towards `max`, as far as the hard limit allows.
uint32_t os_set_working_set(void* process, uint64_t min, uint64_t max) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return fail(errno);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= max) return succeed();
  rlim_t want = max > (uint64_t)RLIM_INFINITY ? RLIM_INFINITY : (rlim_t)max;
  limit.rlim_cur = (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < want) ? limit.rlim_max : want;
  if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) return fail(errno);
  return limit.rlim_cur >= min ? succeed() : fail(ENOMEM);
}

void* os_aligned_alloc(uint64_t size, uint64_t alignment) {
  if (size > SIZE_MAX || alignment > SIZE_MAX) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = nullptr;
  int rc = posix_memalign(&p, (size_t)alignment, (size_t)size);
  if (rc != 0) {
    errno = rc;
    return nullptr;
  }
  // Transparent huge pages where the system offers them on request; only a hint.
  if (alignment >= page_bytes() && size > 0) madvise(p, (size_t)size, MADV_HUGEPAGE);
  errno = 0;
  return p;
}
void os_aligned_free(void* p) { free(p); }

uint32_t os_lock(void* p, uint64_t size) {
  if (mlock(p, (size_t)size) != 0) return fail(errno);
  return succeed();
}
uint32_t os_unlock(void* p, uint64_t size) {
  if (munlock(p, (size_t)size) != 0) return fail(errno);
  return succeed();
}

uint32_t os_memory_last_error() { return os_last_error(); }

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
