// The x11 backend against a real X server: a private Xvfb started by the test, watched
// through a second connection of the test's own.
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, Status) must come after the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>
#include "input/commands.h"
#include "input/input_ops.h"
#include "input/mul_div.h"
#include "input/profiles.h"
#include "platform/output.h"
#include "tests/support/xvfb.h"

namespace {

const int SCREEN_W = 1280, SCREEN_H = 800;

bool on_path(const char* program) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The last directory has no colon after it: end becomes the string's length and start moves one
  // past it, which ends the loop. With /usr/bin:/bin, start goes 0, 9, 14 against a length of 13.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts a program; returns its pid once exec has succeeded, or -1.
pid_t spawn(const std::vector<std::string>& args, int keep_fd = -1) {
  int report[2];
  // The write end closes by itself when exec succeeds, so the parent reads 0 bytes; when exec
  // fails, the child writes errno and the parent reads that instead.
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The kernel kills the helper if the test dies before stopping it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  // While the parent held this end open, the read below would not see end of file and would block.
  close(report[1]);
  int e = 0;
  ssize_t n = pid > 0 ? read(report[0], &e, sizeof e) : -1;
  close(report[0]);
  if (pid < 0) return -1;
  if (n != 0) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void stop(pid_t pid) {
  // A pid of 0 or below would make kill address a process group or every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

struct seen_t {
  int type;
  unsigned detail;  // button or keycode
  unsigned state;
  Window window;
  // State and window are left out, so expected lists can put 0 there; tests that care check these
  // fields by themselves.
  bool operator==(const seen_t& o) const { return type == o.type && detail == o.detail; }
};

std::ostream& operator<<(std::ostream& os, const seen_t& e) {
  const char* names[] = {"?", "?", "KeyPress", "KeyRelease", "ButtonPress", "ButtonRelease"};
  return os << (e.type >= 2 && e.type <= 5 ? names[e.type] : "event") << ' ' << e.detail;
}

// Reports from the code under test go nowhere while these tests run.
void quiet_sink(int, const char*, size_t) {}

TEST(x11_without_display, says_why_it_cannot_open) {
  const char* why = nullptr;
  unsetenv("DISPLAY");
  EXPECT_EQ(input_x11_open(&why), -1);
  EXPECT_STREQ(why, "DISPLAY not set");

  const char* absent = "unix:65519";
  struct stat sb;
  if (stat("/tmp/.X11-unix/X65519", &sb) == 0) GTEST_SKIP() << "display 65519 exists here";
  setenv("DISPLAY", absent, 1);
  EXPECT_EQ(input_x11_open(&why), -1);
  EXPECT_STREQ(why, "the display named by DISPLAY cannot be opened");
  unsetenv("DISPLAY");
}

// The server, the backend's connection and the test's connection last for the whole suite; windows
// and input state are made afresh for a test. Input goes out through the backend and is watched
// through dpy. The server keeps no order between two connections, so a result is read after
// settle().
class x11 : public ::testing::Test {
 protected:
  static xvfb_t xserver;
  static Display* dpy;  // the test's own connection
  static std::string display_name;

  static void SetUpTestSuite() {
    // The early returns here leave dpy null without a failure; SetUp then skips when Xvfb is
    // absent and fails with the reason otherwise.
    if (!on_path("Xvfb")) return;
    if (xserver.start(SCREEN_W, SCREEN_H) != 0) return;
    display_name = xserver.name;
    // The backend finds its display through this variable, so it has to be set before
    // input_choose.
    setenv("DISPLAY", display_name.c_str(), 1);
    out_set_sink(quiet_sink);
    if (input_choose("x11") != 0) return;
    dpy = XOpenDisplay(display_name.c_str());
  }

  static void TearDownTestSuite() {
    // Closed before the server stops: Xlib ends the process when it finds its connection broken.
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
    out_set_sink(nullptr);
    xserver.stop();
  }

  input_state_t st;
  Window win = 0;  // a 400 x 300 window at 100,100 that reports buttons and keys
  std::vector<Window> extra_windows;
  std::vector<pid_t> helpers;

  void SetUp() override {
    if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(dpy) << (xserver.error.empty() ? "the display could not be used" : xserver.error);
    ASSERT_EQ(input_backend, &input_ops_x11);
    st.init();
    // A global that touchmove_in_both_modes leaves false, so it is set again for the next test.
    use_mickeys = true;
    win = make_window(DefaultRootWindow(dpy), 100, 100, 400, 300,
                      ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    // Focus sends key events to win wherever the pointer is. The window has to be viewable by now,
    // or the server answers BadMatch; make_window has mapped it and synced.
    XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
    // Inside win, which spans 100 to 500 by 100 to 400, so button events reach it; the drain drops
    // what the setup caused.
    place(300, 250);
    drain();
  }

  void TearDown() override {
    if (!dpy) return;
    for (pid_t p : helpers) stop(p);
    for (Window w : extra_windows) XDestroyWindow(dpy, w);
    if (win) XDestroyWindow(dpy, win);
    XSync(dpy, True);
  }

  Window make_window(Window parent, int x, int y, unsigned w, unsigned h, long events) {
    Window made = XCreateSimpleWindow(dpy, parent, x, y, w, h, 0, 0, 0);
    XSelectInput(dpy, made, events);
    XMapWindow(dpy, made);
    XSync(dpy, False);
    // Child windows go with their parent when it is destroyed, so just top-level ones are kept.
    // While SetUp makes win, win is still 0, which keeps it off the list.
    if (parent == DefaultRootWindow(dpy) && made != win && win) extra_windows.push_back(made);
    return made;
  }

  void set_cardinal(Window w, const char* property, Atom type, unsigned long value) {
    Atom a = XInternAtom(dpy, property, False);
    // Xlib takes format 32 data as longs, even where a long has 64 bits; hence the unsigned long
    // value.
    XChangeProperty(dpy, w, a, type, 32, PropModeReplace, (unsigned char*)&value, 1);
    XSync(dpy, False);
  }

  // Waits until the server has handled everything the backend sent: any request with
  // a reply on the backend's connection does.
  void settle() {
    input_point_t ignored;
    input_ops_x11.get_cursor_pos(&st, &ignored);
  }

  void place(int x, int y) {
    input_ops_x11.set_cursor_pos(&st, x, y);
    settle();
  }

  input_point_t pointer() {
    settle();
    Window root, child;
    int x, y, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // Button and key events that reached the test's windows since the last call.
  std::vector<seen_t> drain() {
    // settle() makes the server act on the backend's requests, and XSync then brings the resulting
    // events into this connection's queue, so an empty result means that none arrived.
    settle();
    XSync(dpy, False);
    std::vector<seen_t> seen;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ButtonPress || e.type == ButtonRelease)
        seen.push_back({e.type, e.xbutton.button, e.xbutton.state, e.xbutton.window});
      else if (e.type == KeyPress || e.type == KeyRelease)
        seen.push_back({e.type, e.xkey.keycode, e.xkey.state, e.xkey.window});
      else if (e.type == ClientMessage)
        seen.push_back({e.type, (unsigned)e.xclient.data.l[0], 0, e.xclient.window});
    }
    return seen;
  }

  static std::vector<seen_t> clicks(unsigned button, int n) {
    std::vector<seen_t> v;
    for (int i = 0; i < n; i++) {
      v.push_back({ButtonPress, button, 0, 0});
      v.push_back({ButtonRelease, button, 0, 0});
    }
    return v;
  }

  int32_t run(std::string msg) {
    bool print = false;
    std::vector<char> buf(msg.begin(), msg.end());
    buf.push_back(0);
    return run_commands(&st, &print, false, buf.data(), (int64_t)msg.size());
  }

  unsigned keycode(KeySym sym) { return XKeysymToKeycode(dpy, sym); }

  // What "zoom 0" shows when no activation request goes out.
  std::vector<seen_t> control_tap() {
    // Zooming by 0 still presses and releases Control, with no wheel click between.
    return {{KeyPress, keycode(XK_Control_L), 0, 0}, {KeyRelease, keycode(XK_Control_L), 0, 0}};
  }
};

xvfb_t x11::xserver;
Display* x11::dpy = nullptr;
std::string x11::display_name;

TEST_F(x11, metrics_are_the_screen) {
  struct {
    int32_t index, value;
  } cases[] = {{METRIC_PRIMARY_WIDTH, SCREEN_W}, {METRIC_PRIMARY_HEIGHT, SCREEN_H}, {METRIC_VIRTUAL_LEFT, 0},
               {METRIC_VIRTUAL_TOP, 0},          {METRIC_VIRTUAL_WIDTH, SCREEN_W},  {METRIC_VIRTUAL_HEIGHT, SCREEN_H}};
  for (auto& c : cases) EXPECT_EQ(input_ops_x11.get_system_metrics(&st, c.index), c.value) << c.index;
}

TEST_F(x11, cursor_placement_and_relative_moves) {
  place(200, 300);
  input_point_t at;
  ASSERT_EQ(input_ops_x11.get_cursor_pos(&st, &at), 0);
  EXPECT_EQ(at.x, 200);
  EXPECT_EQ(at.y, 300);
  input_ops_x11.mouse_event(&st, MOUSE_MOVE, 25, -40, 0);
  input_point_t p = pointer();
  EXPECT_EQ(p.x, 225);
  EXPECT_EQ(p.y, 260);
  place(-50, 5000);  // held on the screen
  p = pointer();
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, SCREEN_H - 1);
}

TEST_F(x11, absolute_moves_return_every_pixel) {
  // Pixel 1 scales to 51, just under the exact 51.2; cutting 51 * 1280 / 65536 = 0.996 down would
  // give pixel 0, so the way back has to round such values up. The remainder keeps y on the
  // 800-row screen.
  for (int32_t x = 0; x < SCREEN_W; x++) {
    input_ops_x11.mouse_event(&st, MOUSE_MOVE | MOUSE_ABSOLUTE, mul_div(65536, x, SCREEN_W),
                              mul_div(65536, x % SCREEN_H, SCREEN_H), 0);
    input_point_t p = pointer();
    ASSERT_EQ(p.x, x);
    ASSERT_EQ(p.y, x % SCREEN_H);
  }
  struct {
    int32_t nx, ny, x, y;
  } edges[] = {{65536, 65536, SCREEN_W - 1, SCREEN_H - 1}, {-5000, -1, 0, 0}, {32768, 32768, 640, 400}};
  for (auto& e : edges) {
    input_ops_x11.mouse_event(&st, MOUSE_MOVE | MOUSE_ABSOLUTE, e.nx, e.ny, 0);
    input_point_t p = pointer();
    EXPECT_EQ(p.x, e.x) << e.nx;
    EXPECT_EQ(p.y, e.y) << e.ny;
  }
}

TEST_F(x11, touchmove_in_both_modes) {
  for (bool mickeys : {true, false}) {
    SCOPED_TRACE(mickeys ? "use_mickeys" : "placing");
    use_mickeys = mickeys;
    place(300, 300);
    EXPECT_EQ(run("touchmove 10,-5, touchmove 7,7"), 0);
    input_point_t p = pointer();
    EXPECT_EQ(p.x, 317);
    EXPECT_EQ(p.y, 302);
  }
  // More than 100 pixels past the left edge comes back at the right edge.
  place(20, 300);
  // 20 - 150 = -130, which is past the limit of 100. use_mickeys is still false from the loop's
  // last pass.
  run("touchmove -150,0");
  EXPECT_EQ(pointer().x, SCREEN_W - 1);
}

TEST_F(x11, buttons) {
  EXPECT_EQ(run("down L, up L, down M, up M, down R, up R, down X, up X"), 0);
  std::vector<seen_t> want;
  // X uses buttons 4 to 7 for the wheel, so the first extended button is 8.
  for (unsigned b : {1u, 2u, 3u, 8u}) {
    auto c = clicks(b, 1);
    want.insert(want.end(), c.begin(), c.end());
  }
  EXPECT_EQ(drain(), want);
  input_ops_x11.mouse_event(&st, MOUSE_X_DOWN | MOUSE_X_UP, 0, 0, 2);  // the second extended button
  EXPECT_EQ(drain(), clicks(9, 1));
}

TEST_F(x11, wheel_units_become_clicks_and_the_rest_adds_up) {
  // The rows share one state and depend on their order: 150 gives a click and keeps 30, -30
  // cancels that, then -100 and -20 add up to -120, one click down. Button 4 is up, 5 down, 6 left
  // and 7 right.
  struct {
    uint32_t flags;
    int32_t data;
    unsigned button;
    int clicks;
  } steps[] = {
      {MOUSE_WHEEL, 240, 4, 2},  {MOUSE_WHEEL, -120, 5, 1}, {MOUSE_WHEEL, 60, 4, 0},   {MOUSE_WHEEL, 60, 4, 1},
      {MOUSE_WHEEL, 150, 4, 1},  {MOUSE_WHEEL, -30, 4, 0},  {MOUSE_WHEEL, -100, 5, 0}, {MOUSE_WHEEL, -20, 5, 1},
      {MOUSE_WHEEL, 0, 4, 0},    {MOUSE_HWHEEL, 120, 7, 1}, {MOUSE_HWHEEL, -360, 6, 3}, {MOUSE_HWHEEL, 90, 7, 0},
      {MOUSE_HWHEEL, 30, 7, 1},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << s.flags << std::dec << " data " << s.data);
    input_ops_x11.mouse_event(&st, s.flags, 0, 0, s.data);
    EXPECT_EQ(drain(), clicks(s.button, s.clicks));
  }
}

TEST_F(x11, each_task_carries_its_own_wheel_rest) {
  input_state_t other;
  other.init();
  // Were the rest shared, these two halves would make 120 units and a click.
  input_ops_x11.mouse_event(&st, MOUSE_WHEEL, 0, 0, 60);
  input_ops_x11.mouse_event(&other, MOUSE_WHEEL, 0, 0, 60);
  EXPECT_EQ(drain(), clicks(4, 0));
  input_ops_x11.mouse_event(&other, MOUSE_WHEEL, 0, 0, 60);
  EXPECT_EQ(drain(), clicks(4, 1));
}

TEST_F(x11, one_huge_wheel_amount_is_bounded) {
  // About 16.7 million notches, cut to 100 clicks. The second amount is the smallest int32_t,
  // whose negation doesn't fit the type.
  input_ops_x11.mouse_event(&st, MOUSE_WHEEL, 0, 0, 2000000000);
  EXPECT_EQ(drain(), clicks(4, 100));
  input_ops_x11.mouse_event(&st, MOUSE_WHEEL, 0, 0, -2147483647 - 1);
  EXPECT_EQ(drain(), clicks(5, 100));
}

TEST_F(x11, zoom_holds_control_around_the_wheel) {
  EXPECT_EQ(run("zoom 120"), 0);
  std::vector<seen_t> seen = drain();
  std::vector<seen_t> want = {{KeyPress, keycode(XK_Control_L), 0, 0},
                              {ButtonPress, 4, 0, 0},
                              {ButtonRelease, 4, 0, 0},
                              {KeyRelease, keycode(XK_Control_L), 0, 0}};
  // Stops here on a mismatch, so the indexing below stays in range. An event's state shows the
  // modifiers held before it, so Control shows in both button events.
  ASSERT_EQ(seen, want);
  EXPECT_TRUE(seen[1].state & ControlMask);
  EXPECT_TRUE(seen[2].state & ControlMask);
}

TEST_F(x11, modifier_keys) {
  struct {
    uint8_t vk;
    KeySym sym;
  } keys[] = {{VK_SHIFT_KEY, XK_Shift_L}, {VK_CONTROL_KEY, XK_Control_L}, {VK_ALT_KEY, XK_Alt_L}};
  for (auto& k : keys) {
    EXPECT_EQ(input_ops_x11.key_event(&st, k.vk, 0), 0);
    EXPECT_EQ(input_ops_x11.key_event(&st, k.vk, KEY_UP), 0);
    std::vector<seen_t> want = {{KeyPress, keycode(k.sym), 0, 0}, {KeyRelease, keycode(k.sym), 0, 0}};
    EXPECT_EQ(drain(), want) << (int)k.vk;
  }
  EXPECT_EQ(input_ops_x11.key_event(&st, 0x41, 0), -1);  // no mapping for other keys
  EXPECT_EQ(drain(), std::vector<seen_t>());
}

TEST_F(x11, image_path_of_a_process) {
  wchar_t path[INPUT_PATH_UNITS];
  ASSERT_EQ(input_ops_x11.process_image_path(&st, (uint32_t)getpid(), path, INPUT_PATH_UNITS), 0);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::wstring want(self, self + n);
  EXPECT_EQ(std::wstring(path), want);

  // Room for five characters and the closing zero: a long path is cut and still counts as success.
  wchar_t small[6];
  ASSERT_EQ(input_ops_x11.process_image_path(&st, (uint32_t)getpid(), small, 6), 0);
  EXPECT_EQ(std::wstring(small), want.substr(0, 5));

  // Filled first to show that a failed lookup empties the buffer. The pid is above the largest
  // Linux hands out.
  path[0] = L'x';
  EXPECT_NE(input_ops_x11.process_image_path(&st, 0x7ffffff0u, path, INPUT_PATH_UNITS), 0);
  EXPECT_EQ(path[0], 0);
}

// A window manager's frame at 600,100 holding a client window (with WM_STATE and the
// process id of a program called DevEnv.exe), which holds one more window.
TEST_F(x11, window_under_cursor_leads_to_the_profile_and_the_foreground_request) {
  char dir_template[] = "/tmp/swipehost-x11-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir_template));
  std::string program = std::string(dir_template) + "/DevEnv.exe";
  {
    // The profile is chosen from the process's executable path, so a real program has to run under
    // this name; sleep merely stays alive.
    std::string copy = "cp /bin/sleep '" + program + "'";
    ASSERT_EQ(system(copy.c_str()), 0);
  }
  pid_t helper = spawn({program, "60"});
  ASSERT_GT(helper, 0);
  helpers.push_back(helper);

  Window root = DefaultRootWindow(dpy);
  // In root coordinates the client starts at 610,130 and inner at 630,150. So 640,160 is over
  // inner, and 605,105 is over the frame alone.
  Window frame = make_window(root, 600, 100, 300, 300, 0);
  Window client = make_window(frame, 10, 30, 280, 260, 0);
  Window inner = make_window(client, 20, 20, 100, 100, 0);
  Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  set_cardinal(client, "WM_STATE", wm_state, 1);
  set_cardinal(client, "_NET_WM_PID", XA_CARDINAL, (unsigned long)helper);
  // Stand in for the window manager: receive the activation requests sent to the root.
  XSelectInput(dpy, root, SubstructureRedirectMask);
  XSync(dpy, False);

  place(640, 160);  // over inner
  input_point_t at = {640, 160};
  EXPECT_EQ(input_ops_x11.window_from_point(&st, at), (input_window_t)inner);
  // The window with WM_STATE is found from either side: upward from inner, downward from the
  // frame.
  EXPECT_EQ(input_ops_x11.root_ancestor(&st, inner), (input_window_t)client);
  EXPECT_EQ(input_ops_x11.root_ancestor(&st, frame), (input_window_t)client);
  EXPECT_EQ(input_ops_x11.window_process_id(&st, client), (uint32_t)helper);
  EXPECT_EQ(input_ops_x11.window_process_id(&st, frame), 0u);

  // First command over this window: it looks up the process, loads the profile and asks for the
  // window to be brought forward. One unit is below the threshold of 4.
  EXPECT_EQ(run("scroll 0,1"), 0);
  EXPECT_EQ(st.hwnd_last, (input_window_t)client);
  EXPECT_EQ(st.mul_v, 128);  // the path was lower-cased before the profile was chosen
  EXPECT_EQ(st.threshold_v, 4);
  std::vector<seen_t> seen = drain();
  ASSERT_EQ(seen.size(), 1u);  // no wheel click: below the profile's threshold
  EXPECT_EQ(seen[0].type, ClientMessage);
  EXPECT_EQ(seen[0].detail, 2u);  // sent as a pager
  EXPECT_EQ(seen[0].window, client);

  // Elsewhere in the same top-level window nothing is reloaded or requested again.
  place(605, 105);  // the frame's own area
  // The frame leads to the same client as hwnd_last, so just the Control tap is seen.
  run("zoom 0");
  EXPECT_EQ(drain(), control_tap());

  // A window that is already in front is not requested.
  set_cardinal(root, "_NET_ACTIVE_WINDOW", XA_WINDOW, win);
  EXPECT_EQ(input_ops_x11.foreground_window(&st), (input_window_t)win);
  place(300, 250);
  run("zoom 0");
  EXPECT_EQ(st.hwnd_last, (input_window_t)win);  // no WM_STATE anywhere: the window itself
  EXPECT_EQ(st.mul_v, 64);
  EXPECT_EQ(drain(), control_tap());

  // The server is shared by the suite, so the redirect and the property are taken back before the
  // next test.
  XSelectInput(dpy, root, NoEventMask);
  XDeleteProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False));
  XSync(dpy, False);
  unlink(program.c_str());
  rmdir(dir_template);
}

TEST_F(x11, bare_root_is_never_requested_to_the_front) {
  // Without this selection an activation request would not reach dpy, and its absence would prove
  // nothing.
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureRedirectMask);
  XSync(dpy, False);
  place(1200, 700);  // no window there
  input_point_t at = {1200, 700};
  EXPECT_EQ(input_ops_x11.window_from_point(&st, at), (input_window_t)DefaultRootWindow(dpy));
  run("zoom 0");
  EXPECT_EQ(st.hwnd_last, (input_window_t)DefaultRootWindow(dpy));
  EXPECT_EQ(drain(), control_tap());  // and no activation request
  XSelectInput(dpy, DefaultRootWindow(dpy), NoEventMask);
  XSync(dpy, False);
}

// Every task thread injects through the one shared connection.
TEST_F(x11, tasks_inject_at_the_same_time) {
  place(100, 100);
  // The cursor query waits for a reply, so moves and replies of four threads mix on the
  // connection. 400 moves of one pixel end at 500, well inside the screen, so a lost move can't be
  // hidden by the edge.
  const int threads = 4, moves = 100;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&] {
      input_state_t mine;
      mine.init();
      for (int i = 0; i < moves; i++) {
        input_ops_x11.mouse_event(&mine, MOUSE_MOVE, 1, 0, 0);
        input_point_t p;
        input_ops_x11.get_cursor_pos(&mine, &p);
      }
    });
  for (std::thread& t : pool) t.join();
  EXPECT_EQ(pointer().x, 100 + threads * moves);
}

}  // namespace
