// The uinput backend's ioctls and event stream against a recording stand-in for the
// two system calls, and its open failures on real paths.
#include "input/input_ops.h"
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>
#include "input/backend_uinput.h"
#include "input/backend_uinput_device.h"

namespace {

struct fake_kernel_t {
  std::vector<std::pair<unsigned long, uintptr_t>> ioctls;
  std::string device_name;
  std::vector<std::string> writes;  // each write as "type:code:value ..."
  unsigned long fail_request = 0;   // this ioctl fails with EPERM

  static int ioctl_fn(void* ctx, int, unsigned long request, const void* arg) {
    auto* k = (fake_kernel_t*)ctx;
    k->ioctls.push_back({request, (uintptr_t)arg});
    if (request == UI_DEV_SETUP) k->device_name = ((const uinput_setup*)arg)->name;
    return request == k->fail_request ? EPERM : 0;
  }
  static int write_fn(void* ctx, int, const void* bytes, size_t n) {
    auto* k = (fake_kernel_t*)ctx;
    std::string s;
    for (size_t i = 0; i + sizeof(input_event) <= n; i += sizeof(input_event)) {
      const input_event* e = (const input_event*)((const char*)bytes + i);
      s += (s.empty() ? "" : " ") + std::to_string(e->type) + ":" + std::to_string(e->code) + ":" +
           std::to_string(e->value);
    }
    k->writes.push_back(s);
    return 0;
  }
  uinput_io_t io() { return {this, ioctl_fn, write_fn}; }
  std::set<uintptr_t> bits(unsigned long request) const {
    std::set<uintptr_t> s;
    for (auto& c : ioctls)
      if (c.first == request) s.insert(c.second);
    return s;
  }
};

TEST(uinput_device, the_mouse_declares_its_buttons_and_both_kinds_of_wheel) {
  fake_kernel_t k;
  uinput_io_t io = k.io();
  ASSERT_EQ(uinput_device_create(&io, 3, UINPUT_MOUSE), 0);
  EXPECT_EQ(k.bits(UI_SET_EVBIT), (std::set<uintptr_t>{EV_KEY, EV_REL}));
  EXPECT_EQ(k.bits(UI_SET_KEYBIT), (std::set<uintptr_t>{BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}));
  EXPECT_EQ(k.bits(UI_SET_RELBIT), (std::set<uintptr_t>{REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES,
                                                        REL_HWHEEL_HI_RES}));
  EXPECT_EQ(k.device_name, "swipehost mouse");
  ASSERT_GE(k.ioctls.size(), 2u);
  EXPECT_EQ(k.ioctls[k.ioctls.size() - 2].first, (unsigned long)UI_DEV_SETUP);
  EXPECT_EQ(k.ioctls.back().first, (unsigned long)UI_DEV_CREATE);
}

TEST(uinput_device, the_keyboard_declares_the_keys_of_the_key_table_and_no_buttons) {
  fake_kernel_t k;
  uinput_io_t io = k.io();
  ASSERT_EQ(uinput_device_create(&io, 3, UINPUT_KEYBOARD), 0);
  std::set<uintptr_t> keys = k.bits(UI_SET_KEYBIT);
  for (int id = 1; id < KEYID_COUNT; id++) EXPECT_EQ(keys.count(key_row((key_id_t)id)->evdev), 1u) << id;
  EXPECT_EQ(keys.count(BTN_LEFT), 0u);
  EXPECT_EQ(k.bits(UI_SET_EVBIT), (std::set<uintptr_t>{EV_KEY}));
  EXPECT_EQ(k.device_name, "swipehost keyboard");
}

TEST(uinput_device, a_refused_ioctl_stops_the_creation_with_its_code) {
  for (unsigned long failing : {(unsigned long)UI_SET_RELBIT, (unsigned long)UI_DEV_SETUP}) {
    fake_kernel_t k;
    k.fail_request = failing;
    uinput_io_t io = k.io();
    EXPECT_EQ(uinput_device_create(&io, 3, UINPUT_MOUSE), EPERM);
    EXPECT_EQ(k.ioctls.back().first, failing);
  }
}

TEST(uinput_events, mouse_events_as_reports) {
  // type:code:value; 0:0:0 ends a report. EV_REL 2, EV_KEY 1.
  struct {
    const char* what;
    uint32_t flags;
    int32_t dx, dy, data;
    const char* written;  // null: nothing written
  } cases[] = {
      {"motion", MOUSE_MOVE, 10, -5, 0, "2:0:10 2:1:-5 0:0:0"},
      {"motion along one axis", MOUSE_MOVE, 0, 7, 0, "2:1:7 0:0:0"},
      {"no motion", MOUSE_MOVE, 0, 0, 0, nullptr},
      {"click: press and release in reports of their own", MOUSE_LEFT_DOWN | MOUSE_LEFT_UP, 0, 0, 0,
       "1:272:1 0:0:0 1:272:0 0:0:0"},
      {"second extended button", MOUSE_X_DOWN, 0, 0, 2, "1:276:1 0:0:0"},
      {"first extended button", MOUSE_X_UP, 0, 0, 0, "1:275:0 0:0:0"},
      {"a notch up", MOUSE_WHEEL, 0, 0, 120, "2:11:120 2:8:1 0:0:0"},
      {"part of a notch", MOUSE_WHEEL, 0, 0, 40, "2:11:40 0:0:0"},
      {"right, two notches", MOUSE_HWHEEL, 0, 0, 240, "2:12:240 2:6:2 0:0:0"},
      {"zero wheel", MOUSE_WHEEL, 0, 0, 0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_kernel_t k;
    uinput_io_t io = k.io();
    input_state_t st;
    st.init();
    EXPECT_EQ(uinput_send_mouse(&io, 3, &st, c.flags, c.dx, c.dy, c.data), 0);
    EXPECT_EQ(k.writes, c.written ? std::vector<std::string>{c.written} : std::vector<std::string>{});
  }
}

TEST(uinput_events, parts_of_a_notch_add_up_per_direction_and_task) {
  fake_kernel_t k;
  uinput_io_t io = k.io();
  input_state_t st, other;
  st.init();
  other.init();
  // A part of a notch the other way drops what was left, so the whole notch back after
  // it is a notch back.
  for (int32_t data : {60, 60, 60, -120}) uinput_send_mouse(&io, 3, &st, MOUSE_WHEEL, 0, 0, data);
  uinput_send_mouse(&io, 3, &other, MOUSE_WHEEL, 0, 0, 60);
  EXPECT_EQ(k.writes, (std::vector<std::string>{"2:11:60 0:0:0", "2:11:60 2:8:1 0:0:0", "2:11:60 0:0:0",
                                                "2:11:-120 2:8:-1 0:0:0", "2:11:60 0:0:0"}));
}

TEST(uinput_events, what_a_relative_device_cannot_say_is_refused_unsent) {
  fake_kernel_t k;
  uinput_io_t io = k.io();
  input_state_t st;
  st.init();
  EXPECT_EQ(uinput_send_mouse(&io, 3, &st, MOUSE_MOVE | MOUSE_ABSOLUTE, 100, 100, 0), -1);
  EXPECT_EQ(uinput_send_mouse(&io, 3, &st, 0x0200, 0, 0, 0), -1);
  EXPECT_EQ(uinput_send_key(&io, 3, 0, true), -1);
  EXPECT_EQ(uinput_send_key(&io, 3, BTN_LEFT, true), -1);
  EXPECT_TRUE(k.writes.empty());
  EXPECT_EQ(uinput_send_key(&io, 3, 29, true), 0);
  EXPECT_EQ(k.writes, std::vector<std::string>{"1:29:1 0:0:0"});
}

TEST(uinput_open, says_what_to_do_when_the_device_cannot_be_used) {
  char dir[] = "/tmp/swipehost-uinput-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string missing = std::string(dir) + "/uinput";
  std::string plain = std::string(dir) + "/plain";
  FILE* f = fopen(plain.c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  struct {
    std::string path;
    const char* says;
  } cases[] = {
      {missing, "modprobe uinput"},
      {plain, "the kernel refused to create the virtual device"},  // a file that is no uinput
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("SWIPEHOST_UINPUT_PATH", c.path.c_str(), 1);
    const char* why = "";
    EXPECT_EQ(input_uinput_open(&why), -1);
    EXPECT_NE(strstr(why, c.says), nullptr) << why;
    EXPECT_EQ(input_ops_uinput.mouse_event(nullptr, MOUSE_MOVE, 1, 1, 0), -1);
  }
  unsetenv("SWIPEHOST_UINPUT_PATH");
  unlink(plain.c_str());
  rmdir(dir);
}

// The message a user without access meets first: it must name the rule to install.
// Root may write anything, so as root the check runs in a child that became nobody.
TEST(uinput_open, without_write_access_points_to_the_udev_rule) {
  char path[] = "/tmp/swipehost-uinput-ro-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0400);
  close(fd);
  setenv("SWIPEHOST_UINPUT_PATH", path, 1);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const char* why = "";
    bool pointed = input_uinput_open(&why) == -1 && strstr(why, "packaging/linux/70-swipehost-uinput.rules") &&
                   strstr(why, "no write access to /dev/uinput");
    _exit(pointed ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  unsetenv("SWIPEHOST_UINPUT_PATH");
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become nobody; 1: another message";
}

}  // namespace
