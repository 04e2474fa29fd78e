// Starting the program when the user logs on, where the system has a per-user list of
// such commands (Windows: the current user's ...\CurrentVersion\Run key).
#pragma once
#include "platform/types.h"

enum : int32_t { OS_AUTOSTART_UNSUPPORTED = -1 };

// Adds (or replaces) the log-on command: this program with its arguments argv[1..argc),
// leaving out argv[skip]. The command line is put into command (cap characters) for the
// caller to show. 0, OS_AUTOSTART_UNSUPPORTED, or the platform's error code.
int32_t os_autostart_install(int argc, char** argv, int skip, wchar_t* command, size_t cap);
// Removes it: 0 (also when there was none; *was_there tells), OS_AUTOSTART_UNSUPPORTED,
// or the platform's error code.
int32_t os_autostart_remove(bool* was_there);
// Where the command is kept, for messages.
extern const wchar_t os_autostart_place[];
