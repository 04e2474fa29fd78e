// On POSIX desktops the session's service manager starts the program (the systemd user
// unit), so there is nothing for the program to write itself.
#include "platform/autostart.h"

const wchar_t os_autostart_place[] = L"the systemd user unit (systemctl --user enable --now swipehost)";

int32_t os_autostart_install(int argc, char** argv, int skip, wchar_t* command, size_t cap) {
  if (cap) command[0] = 0;
  return OS_AUTOSTART_UNSUPPORTED;
}

int32_t os_autostart_remove(bool* was_there) {
  *was_there = false;
  return OS_AUTOSTART_UNSUPPORTED;
}
