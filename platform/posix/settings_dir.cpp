#include "platform/settings_dir.h"
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/output.h"

int32_t os_settings_dir(char* out, size_t cap) {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return out_snprintf(out, cap, "%s/swipehost", config) < 0 ? -1 : 0;
  const char* home = getenv("HOME");
  if (!home || !home[0]) return -1;
  return out_snprintf(out, cap, "%s/.config/swipehost", home) < 0 ? -1 : 0;
}

int32_t os_read_small_file(const char* path, char* buf, size_t cap, size_t* len) {
  *len = 0;
  // Non-blocking, so a pipe or device put in the file's place cannot stall the start.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size > cap) {
    close(fd);
    return -1;
  }
  int32_t rc = 0;
  while (*len < cap) {
    ssize_t n = read(fd, buf + *len, cap - *len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    if (n <= 0) break;
    *len += (size_t)n;
  }
  if (rc == 0 && *len == cap) {
    char extra;
    if (read(fd, &extra, 1) > 0) rc = -1;  // grew past cap while being read
  }
  close(fd);
  return rc;
}

bool os_file_missing(int32_t code) { return code == ENOENT || code == ENOTDIR; }
