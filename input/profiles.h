// Wheel scrolling and zooming adapted to the application under the cursor.
#pragma once
#include <stdint.h>
#include <wchar.h>
#include "input/input_state.h"

struct profile_t {
  int32_t mul_h;
  int32_t mul_v;
};

// Follows the top-level window under the cursor; when it changed, loads the profile
// of its application and brings it to the foreground unless the profile says not to.
void track_window(input_state_t* st);

// Chooses the profile for a lower-case image path (null for none): sets the
// thresholds, no_focus, vk_hscroll and vk_zoom and returns the multipliers.
profile_t load_profile(input_state_t* st, const wchar_t* path);

// Turns one scroll gesture into wheel events through the per-axis accumulators.
void scroll(input_state_t* st, int32_t dx, int32_t dy);
