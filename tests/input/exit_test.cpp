// The release at exit, in a process of its own: once it has run, nothing injects again.
#include <gtest/gtest.h>
#include <thread>
#include "tests/support/backend_record.h"
#include "input/commands.h"
#include "input/held_input.h"
#include "input/input_ops.h"

namespace {

input_state_t states[3];

input_state_t* state_at(void*, size_t i) { return &states[i]; }

int32_t run(input_state_t* st, std::string msg) {
  bool print = false;
  return run_commands(st, &print, false, &msg[0], (int64_t)msg.size());
}

TEST(release_at_exit, waits_for_messages_under_way_within_a_grace_and_then_stops_all_input) {
  input_backend = &input_ops_record;
  input_recorder.reset();
  for (input_state_t& st : states) st.init();
  run(&states[1], "down L, keydown ctrl");
  run(&states[2], "keydown alt");

  // Task 0 is in the middle of a message when the exit comes and finishes it soon; task
  // 2's message never ends (a desktop that does not answer): the exit gives up on it.
  input_hold_t* busy = new input_hold_t(&states[0], 0);
  input_hold_t stuck(&states[2], 0);
  ASSERT_TRUE(busy->taken && stuck.taken);
  auto start = std::chrono::steady_clock::now();
  std::thread exiting([] { input_release_at_exit(state_at, nullptr, 3); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(input_stopped());
  // The message's last command presses a key, then the message ends.
  held_key_add(&states[0], KEYID_SHIFT);
  input_ops_record.named_key_event(&states[0], KEYID_SHIFT, 0);
  delete busy;
  exiting.join();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));

  EXPECT_EQ(input_recorder.injected(), "M0002:0,0,0 ctrl/d alt/d shift/d shift/u ctrl/u M0004:0,0,0");
  ASSERT_FALSE(input_recorder.ops.empty());
  EXPECT_EQ(input_recorder.ops.back().kind, OP_CLOSE);

  // Afterwards nothing injects: not a message, not a close, not a second exit.
  input_recorder.reset();
  EXPECT_EQ(run(&states[1], "down L, key Enter, text a"), 0);
  release_held_at_close(&states[1]);
  input_release_at_exit(state_at, nullptr, 3);
  EXPECT_EQ(input_recorder.ops.size(), 0u);
}

}  // namespace
