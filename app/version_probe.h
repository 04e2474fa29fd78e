// How recent the running Windows is; both stay false on other systems.
#pragma once
#include <stdint.h>

extern bool windows_6_0_or_later;
extern bool windows_6_2_or_later;

bool at_least_windows(uint16_t major, uint16_t minor);
void version_probe_init();
