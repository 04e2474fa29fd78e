// The desktop that the backends without a real one pretend to have: one screen of
// 1920 x 1080 pixels.
#pragma once
#include <stdint.h>

enum : int32_t { NOMINAL_WIDTH = 1920, NOMINAL_HEIGHT = 1080 };

int32_t nominal_system_metrics(int32_t index);
