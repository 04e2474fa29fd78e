// The wlr backend's requests for each desktop event, against a recording sink, and its
// keyboard model: modifiers after the keys that change them, text through the keymap.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>
#include <string>
#include <vector>
#include "input/backend_wlr_requests.h"
#include "input/input_ops.h"

namespace {

// The stubs append one line of text here per request, so a test can compare the whole stream,
// order included, with a literal list. Tests clear it midway to look just at what follows.
std::vector<std::string> sent;
int uploads = 0;
bool upload_fails = false;

void add(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void add(const char* fmt, ...) {
  char b[96];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  sent.push_back(b);
}
// Fixed-point amounts are shown in 256ths.
void motion(void*, uint32_t, int32_t dx, int32_t dy) { add("motion %d %d", dx, dy); }
void motion_absolute(void*, uint32_t, uint32_t x, uint32_t y, uint32_t xe, uint32_t ye) {
  add("absolute %u %u %u %u", x, y, xe, ye);
}
void button(void*, uint32_t, uint32_t b, uint32_t s) { add("button %u %u", b, s); }
void axis_source(void*, uint32_t s) { add("source %u", s); }
void axis(void*, uint32_t, uint32_t a, int32_t v) { add("axis %u %d", a, v); }
// Axis 0 is vertical and 1 horizontal; v is the fixed-point distance and d the signed count of
// whole notches.
void axis_discrete(void*, uint32_t, uint32_t a, int32_t v, int32_t d) { add("discrete %u %d %d", a, v, d); }
void frame(void*) { add("frame"); }
void key(void*, uint32_t, uint32_t k, uint32_t s) { add("key %u %u", k, s); }
// Depressed, latched and locked modifier masks, then the layout group, as in Wayland's keyboard
// modifiers event.
void modifiers(void*, uint32_t d, uint32_t la, uint32_t lo, uint32_t g) { add("mods %u %u %u %u", d, la, lo, g); }
int upload() {
  uploads++;
  return upload_fails ? -1 : 0;
}

// Filled by position, so the order has to follow wlr_requests_t. button and key share a signature:
// swapped, they would still compile and record the wrong words.
const wlr_requests_t sink = {nullptr, motion, motion_absolute, button, axis_source, axis, axis_discrete,
                             frame, key, modifiers};

struct wlr_encoding : ::testing::Test {
  input_state_t st;
  void SetUp() override {
    st.init();
    sent.clear();
    uploads = 0;
    upload_fails = false;
  }
};

TEST_F(wlr_encoding, mouse_events_as_pointer_frames) {
  // Motion is scaled by 256, so 10 becomes 2560; absolute coordinates stop at 65535, so 70000 is
  // cut to it. A wheel notch is 120 units: -40 is a third of a notch down, 5 * 256 = 1280.
  // Horizontal amounts keep their sign: 240 gives 30 * 256 = 7680 and 2 steps.
  struct {
    const char* what;
    uint32_t flags;
    int32_t dx, dy, data;
    std::vector<std::string> want;
  } cases[] = {
      {"relative motion", MOUSE_MOVE, 10, -5, 0, {"motion 2560 -1280", "frame"}},
      {"no motion", MOUSE_MOVE, 0, 0, 0, {}},
      {"absolute motion over the layout", MOUSE_MOVE | MOUSE_ABSOLUTE, 32768, 70000, 0,
       {"absolute 32768 65535 65535 65535", "frame"}},
      {"a click in one frame", MOUSE_LEFT_DOWN | MOUSE_LEFT_UP, 0, 0, 0, {"button 272 1", "button 272 0", "frame"}},
      {"middle, right, extended", MOUSE_MIDDLE_DOWN | MOUSE_RIGHT_UP | MOUSE_X_DOWN, 0, 0, 0,
       {"button 273 0", "button 274 1", "button 275 1", "frame"}},
      // A notch up is 15 the other way on Wayland's vertical axis: -15 * 256.
      {"a notch up", MOUSE_WHEEL, 0, 0, 120, {"source 0", "discrete 0 -3840 -1", "frame"}},
      {"part of a notch down", MOUSE_WHEEL, 0, 0, -40, {"source 0", "axis 0 1280", "frame"}},
      {"two notches right", MOUSE_HWHEEL, 0, 0, 240, {"source 0", "discrete 1 7680 2", "frame"}},
      {"zero wheel", MOUSE_WHEEL, 0, 0, 0, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    // Drops the part of a notch that the -40 row leaves behind, so rows don't affect one another.
    st.init();
    EXPECT_EQ(wlr_encode_mouse(&sink, &st, 1, c.flags, c.dx, c.dy, c.data), 0);
    EXPECT_EQ(sent, c.want);
  }
}

TEST_F(wlr_encoding, parts_of_a_notch_become_a_step_once_they_add_up) {
  // Half a notch is 7.5 * 256 = 1920, sent as a plain axis amount. The second half completes 120
  // units, so it goes out as a discrete step of -1, yet carries just its own 1920, since the first
  // half has already been scrolled.
  for (int32_t data : {60, 60}) wlr_encode_mouse(&sink, &st, 1, MOUSE_WHEEL, 0, 0, data);
  EXPECT_EQ(sent, (std::vector<std::string>{"source 0", "axis 0 -1920", "frame", "source 0", "discrete 0 -1920 -1",
                                            "frame"}));
}

TEST_F(wlr_encoding, unknown_flags_are_refused_unsent) {
  EXPECT_EQ(wlr_encode_mouse(&sink, &st, 1, MOUSE_MOVE | 0x0200, 1, 1, 0), -1);
  EXPECT_TRUE(sent.empty());
}

struct wlr_keyboard : wlr_encoding {
  wlr_keyboard_model_t kb;
  // Skipping here still runs TearDown, so close() is also called after an open() that failed.
  void SetUp() override {
    wlr_encoding::SetUp();
    if (kb.open() != 0) GTEST_SKIP() << "no XKB data (xkb-data) to build a keymap";
  }
  void TearDown() override { kb.close(); }
};

TEST_F(wlr_keyboard, modifiers_follow_the_keys_that_change_them) {
  kb.key(&sink, 1, 29, true);   // Ctrl
  kb.key(&sink, 1, 46, true);   // c
  kb.key(&sink, 1, 46, false);
  kb.key(&sink, 1, 29, false);
  kb.key(&sink, 1, 58, true);   // Caps Lock locks
  kb.key(&sink, 1, 58, false);
  // c changes no modifier, so no mods line follows it. Caps Lock is both depressed and locked
  // while down (2 0 2) and stays locked after release (0 0 2).
  EXPECT_EQ(sent, (std::vector<std::string>{"key 29 1", "mods 4 0 0 0", "key 46 1", "key 46 0", "key 29 0",
                                            "mods 0 0 0 0", "key 58 1", "mods 2 0 2 0", "key 58 0",
                                            "mods 0 0 2 0"}));
}

TEST_F(wlr_keyboard, text_through_the_keymap_then_a_spare_key) {
  // 'a' plain, 'A' with Shift, '!' on the Shift level of 1.
  for (uint32_t cp : {(uint32_t)'a', (uint32_t)'A', (uint32_t)'!'}) EXPECT_EQ(kb.type(&sink, 1, cp, upload), 0);
  // Shift (42) is wrapped around the one key that needs it, with the new modifiers sent before
  // that key and cleared after it, so 'a' stays a plain tap.
  EXPECT_EQ(sent, (std::vector<std::string>{"key 30 1", "key 30 0", "key 42 1", "mods 1 0 0 0", "key 30 1",
                                            "key 30 0", "key 42 0", "mods 0 0 0 0", "key 42 1", "mods 1 0 0 0",
                                            "key 2 1", "key 2 0", "key 42 0", "mods 0 0 0 0"}));
  EXPECT_EQ(uploads, 0);

  // The euro sign is on no key of the layout: a keymap with it on the spare key first,
  // once for as long as it stays there.
  sent.clear();
  for (uint32_t cp : {0x20ACu, 0x20ACu}) EXPECT_EQ(kb.type(&sink, 1, cp, upload), 0);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(sent, (std::vector<std::string>{"key 240 1", "key 240 0", "key 240 1", "key 240 0"}));
  const xkb_keysym_t* syms = nullptr;
  // XKB keycodes are the evdev codes plus 8; the expected 1 is the number of symbols on that
  // level.
  ASSERT_EQ(xkb_keymap_key_get_syms_by_level(kb.keymap, 240 + 8, 0, 0, &syms), 1);
  EXPECT_EQ(syms[0], (xkb_keysym_t)XKB_KEY_EuroSign);
  // The new keymap still types the layout's own characters on their keys.
  sent.clear();
  EXPECT_EQ(kb.type(&sink, 1, 'z', upload), 0);
  EXPECT_EQ(sent, (std::vector<std::string>{"key 44 1", "key 44 0"}));
}

TEST_F(wlr_keyboard, held_shift_is_not_pressed_again_and_stays_held_across_a_new_keymap) {
  kb.key(&sink, 1, 42, true);
  sent.clear();
  EXPECT_EQ(kb.type(&sink, 1, 'A', upload), 0);
  // The new keymap must not drop the held Shift: neither a release of 42 nor a mods line may
  // appear.
  EXPECT_EQ(kb.type(&sink, 1, 0x00E9, upload), 0);  // e acute: a new keymap
  EXPECT_EQ(sent, (std::vector<std::string>{"key 30 1", "key 30 0", "key 240 1", "key 240 0"}));
  // The call returns -1 for a modifier the keymap lacks, which would count as true without the >
  // 0.
  EXPECT_TRUE(xkb_state_mod_name_is_active(kb.state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_DEPRESSED) > 0);
}

TEST_F(wlr_keyboard, a_keymap_that_cannot_be_sent_types_nothing) {
  upload_fails = true;
  // The upload comes before the key, so its failure leaves no press of a key whose symbol the
  // receiver doesn't know.
  EXPECT_EQ(kb.type(&sink, 1, 0x20AC, upload), -1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(kb.type(&sink, 1, 0x110000, upload), -1);  // no such character
}

}  // namespace
