/*
 * Keeps the record of what a task has pressed, and plays it back as releases when its connection
 * closes or the program ends. input_hold_t makes the state's busy flag a lock with a time limit.
 * The record functions do not take that lock, so their caller must hold the state already. Both
 * ending paths take the hold and run release_held, which injects through input_backend; the
 * stopped flag leaves the work to the exit once that has begun.
 */
#include "input/held_input.h"
#include <chrono>
#include <thread>
#include "input/input_ops.h"

namespace {

std::atomic<bool> stopped{false};

// How long the exit waits, for all tasks together, for messages under way to finish.
const uint32_t EXIT_GRACE_MS = 1000;

struct button_t {
  uint8_t bit;
  uint32_t down, up;
};
const button_t buttons[] = {
    {HELD_LEFT, MOUSE_LEFT_DOWN, MOUSE_LEFT_UP},
    {HELD_MIDDLE, MOUSE_MIDDLE_DOWN, MOUSE_MIDDLE_UP},
    {HELD_RIGHT, MOUSE_RIGHT_DOWN, MOUSE_RIGHT_UP},
    {HELD_X, MOUSE_X_DOWN, MOUSE_X_UP},
};

}  // namespace

input_hold_t::input_hold_t(input_state_t* state, uint32_t wait_ms) : st(state), taken(false) {
  // The clock is read only when the state is busy: a message's usual way is one exchange.
  std::chrono::steady_clock::time_point until{};
  for (bool first = true;; first = false) {
    // A failed exchange writes the value it found into expected, so it must be false again before
    // each try.
    bool expected = false;
    if (st->busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      taken = true;
      return;
    }
    auto now = std::chrono::steady_clock::now();
    // The first failure sets the deadline and later ones test it, so even a wait_ms of 0 gives two
    // tries.
    if (first) until = now + std::chrono::milliseconds(wait_ms);
    else if (now >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

input_hold_t::~input_hold_t() {
  if (taken) st->busy.store(false, std::memory_order_release);
}

// Compares the whole flag word: MOUSE_LEFT_DOWN joined with MOUSE_MOVE (0x0003) gives 0 and would
// leave the record unchanged.
uint8_t held_button_of(uint32_t flag) {
  for (const button_t& b : buttons)
    if (flag == b.down || flag == b.up) return b.bit;
  return 0;
}

void held_button_pressed(input_state_t* st, uint32_t flag) { st->held.buttons |= held_button_of(flag); }
void held_button_released(input_state_t* st, uint32_t flag) { st->held.buttons &= (uint8_t)~held_button_of(flag); }

bool held_key(const input_state_t* st, key_id_t key) {
  for (uint8_t i = 0; i < st->held.key_count; i++)
    if (st->held.keys[i] == key) return true;
  return false;
}

bool held_key_add(input_state_t* st, key_id_t key) {
  // A repeated press adds no second entry, so one held_key_remove is enough.
  if (held_key(st, key)) return true;
  if (st->held.key_count >= INPUT_HELD_KEYS_MAX) return false;
  st->held.keys[st->held.key_count++] = key;
  return true;
}

void held_key_remove(input_state_t* st, key_id_t key) {
  input_held_t& h = st->held;
  for (uint8_t i = 0; i < h.key_count; i++) {
    if (h.keys[i] != key) continue;
    // Shifts the later keys down to keep the press order release_held relies on: ctrl, alt, c
    // without alt becomes ctrl, c.
    for (uint8_t k = i; k + 1 < h.key_count; k++) h.keys[k] = h.keys[k + 1];
    h.key_count--;
    return;
  }
}

void release_held(input_state_t* st) {
  const input_ops_t* in = input_backend;
  input_held_t& h = st->held;
  while (h.key_count > 0) in->named_key_event(st, (key_id_t)h.keys[--h.key_count], KEY_UP);
  for (const button_t& b : buttons)
    if (h.buttons & b.bit) in->mouse_event(st, b.up, 0, 0, 0);
  h.buttons = 0;
}

void release_held_at_close(input_state_t* st) {
  input_hold_t hold(st, EXIT_GRACE_MS);
  if (hold.taken && !input_stopped()) release_held(st);
}

bool input_stopped() { return stopped.load(std::memory_order_acquire); }

void input_release_at_exit(input_state_t* (*state_at)(void* ctx, size_t i), void* ctx, size_t count) {
  // Set before the first hold is taken, so that nothing new is pressed behind a release already
  // made. A second call returns at once.
  if (stopped.exchange(true)) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(EXIT_GRACE_MS);
  for (size_t i = 0; i < count; i++) {
    // All tasks share one deadline: if the first uses 700 ms, 300 are left for the others. Time
    // overrun counts as 0, since a negative value cast to uint32_t would be a very long wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    input_state_t* st = state_at(ctx, i);
    input_hold_t hold(st, left.count() > 0 ? (uint32_t)left.count() : 0);
    // A task whose message did not finish in time keeps its record; it injects nothing
    // more, and the backend's close below still gives back what the backend borrowed.
    if (hold.taken) release_held(st);
  }
  input_backend->close();
}
