// Per-task remote-input state: the window last found under the cursor, the wheel
// profile in force for it, the scroll accumulators and the modifier keys.
#pragma once
#include <atomic>
#include <stdint.h>

// A desktop window as the input layer names it; 0 is no window.
typedef uintptr_t input_window_t;

// Virtual-key codes the profiles use.
enum : uint8_t { VK_SHIFT_KEY = 16, VK_CONTROL_KEY = 17, VK_ALT_KEY = 18 };

// State a backend keeps per task. The X11 backend turns wheel amounts into whole
// clicks and carries what is left over to the next event of the same task.
struct input_backend_state_t {
  int32_t wheel_rest_v;
  int32_t wheel_rest_h;
};

// What a task's connection pressed and has not released (input/held_input.h).
enum : uint8_t { HELD_LEFT = 0x1, HELD_MIDDLE = 0x2, HELD_RIGHT = 0x4, HELD_X = 0x8 };
enum : uint32_t { INPUT_HELD_KEYS_MAX = 16 };
struct input_held_t {
  uint8_t buttons;                      // HELD_* bits
  uint8_t key_count;
  uint16_t keys[INPUT_HELD_KEYS_MAX];  // key_id_t values, in the order they were pressed
};

struct input_state_t {
  input_window_t hwnd_last;  // top-level window last found under the cursor
  int32_t div_h;             // divisors for the scaled amounts; never changed
  int32_t div_v;
  int32_t mul_h;             // profile multipliers; negative reverses the direction
  int32_t mul_v;
  int32_t acc_h;             // scaled amounts not yet injected
  int32_t acc_v;
  int32_t threshold_h;       // least absolute accumulation that is injected
  int32_t threshold_v;
  uint8_t no_focus;          // leave the foreground window alone
  uint8_t vk_hscroll;        // key that turns a vertical wheel into horizontal scrolling; 0 = none
  uint8_t vk_zoom;           // key held around the wheel events of "zoom"
  input_backend_state_t backend;
  input_held_t held;
  // Taken by the task's reader for each message and by a release; the release at exit
  // comes from another thread. Zero is free, so a zero-filled state is ready.
  std::atomic<bool> busy{false};

  // The initial values; before the state is shared with another thread.
  void init();
};
