// What a console handle stands for on POSIX: a file descriptor of a standard stream.
#pragma once
#include "platform/console.h"

struct os_console_stream {
  int fd;
};

inline int console_stream_fd(os_handle h) { return h ? ((os_console_stream*)h)->fd : -1; }
