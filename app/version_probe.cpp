#include "app/version_probe.h"
#include "platform/version.h"

bool windows_6_0_or_later = false;
bool windows_6_2_or_later = false;

bool at_least_windows(uint16_t major, uint16_t minor) { return os_at_least_windows(major, minor); }

void version_probe_init() {
  windows_6_0_or_later = at_least_windows(6, 0);
  windows_6_2_or_later = at_least_windows(6, 2);
}
