// Runs inside the test VM as its only program: opens the uinput backend, finds the
// event devices the kernel made for it and checks the exact event stream each
// operation produces there. One line per check on standard output: "ok NAME" or
// "FAIL NAME: ...", then "done".
// input_ops.h comes before the kernel headers, whose KEY_UP macro would break its enum.
#include "input/backend_uinput.h"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

struct ev_t {
  uint16_t type, code;
  int32_t value;
};

std::string text(const std::vector<ev_t>& evs) {
  std::string s;
  for (auto& e : evs) {
    char b[48];
    snprintf(b, sizeof b, "%s%u:%u:%d", s.empty() ? "" : " ", e.type, e.code, e.value);
    s += b;
  }
  return s.empty() ? "(nothing)" : s;
}

// The event node of the input device with this name, opened for reading.
int open_device(const char* name) {
  DIR* d = opendir("/sys/class/input");
  if (!d) return -1;
  int fd = -1;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, "event", 5) != 0) continue;
    char path[300], got[128] = "";
    snprintf(path, sizeof path, "/sys/class/input/%s/device/name", e->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    if (fgets(got, sizeof got, f)) got[strcspn(got, "\n")] = 0;
    fclose(f);
    if (strcmp(got, name) != 0) continue;
    snprintf(path, sizeof path, "/dev/input/%s", e->d_name);
    fd = open(path, O_RDONLY | O_NONBLOCK);
    break;
  }
  closedir(d);
  return fd;
}

// Reads until want.size() events came or nothing more arrives within a second.
std::vector<ev_t> read_events(int fd, size_t want) {
  std::vector<ev_t> got;
  while (got.size() < want) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    input_event e;
    while (read(fd, &e, sizeof e) == (ssize_t)sizeof e) got.push_back({e.type, e.code, e.value});
  }
  // Anything after the expected events is part of the answer too.
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 100) > 0) {
    input_event e;
    while (read(fd, &e, sizeof e) == (ssize_t)sizeof e) got.push_back({e.type, e.code, e.value});
  }
  return got;
}

int failures = 0;

void check(const char* name, int fd, const std::vector<ev_t>& want) {
  std::vector<ev_t> got = read_events(fd, want.size());
  std::string w = text(want), g = text(got);
  if (w == g) {
    printf("ok %s\n", name);
  } else {
    printf("FAIL %s: expected %s, got %s\n", name, w.c_str(), g.c_str());
    failures++;
  }
  fflush(stdout);
}

const ev_t SYN = {EV_SYN, SYN_REPORT, 0};

}  // namespace

int main() {
  const char* why = "";
  if (input_uinput_open(&why) != 0) {
    printf("FAIL open: %s\ndone\n", why);
    return 1;
  }
  int mouse = open_device("swipehost mouse");
  int keyboard = open_device("swipehost keyboard");
  if (mouse < 0 || keyboard < 0) {
    printf("FAIL devices: no event node for the %s\ndone\n", mouse < 0 ? "mouse" : "keyboard");
    return 1;
  }
  const input_ops_t* in = &input_ops_uinput;
  input_state_t st;
  st.init();

  in->mouse_event(&st, MOUSE_MOVE, 10, -5, 0);
  check("motion", mouse, {{EV_REL, REL_X, 10}, {EV_REL, REL_Y, -5}, SYN});

  in->mouse_event(&st, MOUSE_LEFT_DOWN | MOUSE_LEFT_UP, 0, 0, 0);
  in->mouse_event(&st, MOUSE_RIGHT_DOWN, 0, 0, 0);
  in->mouse_event(&st, MOUSE_RIGHT_UP, 0, 0, 0);
  in->mouse_event(&st, MOUSE_X_DOWN | MOUSE_X_UP, 0, 0, 2);
  check("buttons", mouse,
        {{EV_KEY, BTN_LEFT, 1}, SYN, {EV_KEY, BTN_LEFT, 0}, SYN, {EV_KEY, BTN_RIGHT, 1}, SYN,
         {EV_KEY, BTN_RIGHT, 0}, SYN, {EV_KEY, BTN_EXTRA, 1}, SYN, {EV_KEY, BTN_EXTRA, 0}, SYN});

  // Whole notches on the classic axis once the parts add up to them.
  in->mouse_event(&st, MOUSE_WHEEL, 0, 0, 240);
  in->mouse_event(&st, MOUSE_WHEEL, 0, 0, 60);
  in->mouse_event(&st, MOUSE_WHEEL, 0, 0, 60);
  in->mouse_event(&st, MOUSE_HWHEEL, 0, 0, -120);
  check("wheels", mouse,
        {{EV_REL, REL_WHEEL_HI_RES, 240}, {EV_REL, REL_WHEEL, 2}, SYN, {EV_REL, REL_WHEEL_HI_RES, 60}, SYN,
         {EV_REL, REL_WHEEL_HI_RES, 60}, {EV_REL, REL_WHEEL, 1}, SYN, {EV_REL, REL_HWHEEL_HI_RES, -120},
         {EV_REL, REL_HWHEEL, -1}, SYN});

  in->named_key_event(&st, KEYID_CTRL, 0);
  in->named_key_event(&st, KEYID_C, 0);
  in->named_key_event(&st, KEYID_C, KEY_UP);
  in->named_key_event(&st, KEYID_CTRL, KEY_UP);
  in->key_event(&st, VK_SHIFT_KEY, 0);
  in->key_event(&st, VK_SHIFT_KEY, KEY_UP);
  in->named_key_event(&st, KEYID_VOLUME_UP, 0);
  in->named_key_event(&st, KEYID_VOLUME_UP, KEY_UP);
  check("keys", keyboard,
        {{EV_KEY, KEY_LEFTCTRL, 1}, SYN, {EV_KEY, KEY_C, 1}, SYN, {EV_KEY, KEY_C, 0}, SYN,
         {EV_KEY, KEY_LEFTCTRL, 0}, SYN, {EV_KEY, KEY_LEFTSHIFT, 1}, SYN, {EV_KEY, KEY_LEFTSHIFT, 0}, SYN,
         {EV_KEY, KEY_VOLUMEUP, 1}, SYN, {EV_KEY, KEY_VOLUMEUP, 0}, SYN});

  // Closing destroys both devices.
  in->close();
  input_event e;
  ssize_t n = read(mouse, &e, sizeof e);
  if (n < 0 && errno == ENODEV)
    printf("ok close\n");
  else
    printf("FAIL close: the mouse's node still reads (%zd, %s)\n", n, strerror(errno)), failures++;
  printf("done\n");
  fflush(stdout);
  return failures ? 1 : 0;
}
