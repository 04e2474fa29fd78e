// Where the user's settings for this program are kept, and reading a small file there.
#pragma once
#include "platform/types.h"

// The settings folder (on POSIX ${XDG_CONFIG_HOME:-$HOME/.config}/swipehost): 0 and its
// path, or -1 when this system keeps no settings file for the program or the path does
// not fit.
int32_t os_settings_dir(char* out, size_t cap);

// Reads a regular file of at most cap bytes into buf: 0 and its length; the platform's
// code for a missing file; -1 when it is not a regular file or is larger than cap.
int32_t os_read_small_file(const char* path, char* buf, size_t cap, size_t* len);

// Whether the platform's missing-file code is the one os_read_small_file returned.
bool os_file_missing(int32_t code);
