// The portal backend's Notify* calls for each desktop event, against a recording sink.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "input/backend_portal_calls.h"
#include "input/input_ops.h"

namespace {

std::vector<std::string> calls;
int failing_call = -1;  // the index of the call that fails; -1 none

int note(const std::string& s) {
  calls.push_back(s);
  return (int)calls.size() - 1 == failing_call ? 5 : 0;
}
std::string num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%g", v);
  return b;
}
int motion(void*, double dx, double dy) { return note("motion " + num(dx) + " " + num(dy)); }
int button(void*, int32_t b, uint32_t s) { return note("button " + std::to_string(b) + " " + std::to_string(s)); }
int axis(void*, double dx, double dy) { return note("axis " + num(dx) + " " + num(dy)); }
int discrete(void*, uint32_t a, int32_t steps) {
  return note("discrete " + std::to_string(a) + " " + std::to_string(steps));
}
int keysym(void*, int32_t k, uint32_t s) { return note("keysym " + std::to_string(k) + " " + std::to_string(s)); }

const portal_calls_t sink = {nullptr, motion, button, axis, discrete, keysym};

TEST(portal_encoding, mouse_events_as_notify_calls) {
  struct {
    const char* what;
    uint32_t flags;
    int32_t dx, dy, data;
    int result;
    std::vector<std::string> want;
  } cases[] = {
      {"relative motion", MOUSE_MOVE, 10, -5, 0, 0, {"motion 10 -5"}},
      {"no motion", MOUSE_MOVE, 0, 0, 0, 0, {}},
      {"absolute motion needs a screen stream", MOUSE_MOVE | MOUSE_ABSOLUTE, 100, 100, 0, -1, {}},
      {"unknown flag", 0x0200, 0, 0, 0, -1, {}},
      {"click", MOUSE_LEFT_DOWN | MOUSE_LEFT_UP, 0, 0, 0, 0, {"button 272 1", "button 272 0"}},
      {"second extended button", MOUSE_X_DOWN, 0, 0, 2, 0, {"button 276 1"}},
      // Whole notches are steps (down is positive); any other amount scrolls smoothly, 10 per notch.
      {"two notches up", MOUSE_WHEEL, 0, 0, 240, 0, {"discrete 0 -2"}},
      {"part of a notch down", MOUSE_WHEEL, 0, 0, -60, 0, {"axis 0 5"}},
      {"a notch and a half right", MOUSE_HWHEEL, 0, 0, 180, 0, {"axis 15 0"}},
      {"a notch left", MOUSE_HWHEEL, 0, 0, -120, 0, {"discrete 1 -1"}},
      {"zero wheel", MOUSE_WHEEL, 0, 0, 0, 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    EXPECT_EQ(portal_encode_mouse(&sink, c.flags, c.dx, c.dy, c.data), c.result);
    EXPECT_EQ(calls, c.want);
  }
}

TEST(portal_encoding, a_failed_call_stops_the_rest_of_the_event) {
  calls.clear();
  failing_call = 0;
  EXPECT_EQ(portal_encode_mouse(&sink, MOUSE_LEFT_DOWN | MOUSE_LEFT_UP, 0, 0, 0), 5);
  EXPECT_EQ(calls, std::vector<std::string>{"button 272 1"});
  failing_call = -1;
}

TEST(portal_encoding, keysyms_of_code_points) {
  struct {
    uint32_t cp;
    int32_t keysym;
  } cases[] = {{'a', 0x61}, {'~', 0x7e}, {0xE9, 0xE9}, {0xA0, 0xA0}, {0x20AC, 0x010020AC}, {0x1F600, 0x0101F600}};
  for (auto& c : cases) EXPECT_EQ(portal_keysym_of(c.cp), c.keysym) << std::hex << c.cp;
}

}  // namespace
