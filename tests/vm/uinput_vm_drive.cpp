// Runs inside the test VM beside sway: makes the uinput backend's devices, says
// "created", waits until /tmp/go exists (the observer client is up), then sends a fixed
// sequence through the backend and touches /tmp/sent. The devices live until it exits.
#include "input/backend_uinput.h"
#include <stdio.h>
#include <unistd.h>

namespace {

bool exists(const char* path) { return access(path, F_OK) == 0; }

}  // namespace

int main() {
  const char* why = "";
  if (input_uinput_open(&why) != 0) {
    printf("FAIL open: %s\n", why);
    return 1;
  }
  printf("created\n");
  fflush(stdout);
  for (int i = 0; i < 1200 && !exists("/tmp/go"); i++) usleep(50000);
  const input_ops_t* in = &input_ops_uinput;
  input_state_t st;
  st.init();
  // To the top left corner, where the pointer stops, then to a known place.
  in->mouse_event(&st, MOUSE_MOVE, -3000, -3000, 0);
  usleep(200000);
  in->mouse_event(&st, MOUSE_MOVE, 400, 300, 0);
  usleep(200000);
  in->mouse_event(&st, MOUSE_MOVE, 10, -5, 0);
  // A pause after each step, as a hand makes: libinput holds back a button release that
  // follows its press too quickly (debouncing), which would reorder what the client sees.
  const unsigned pause_us = 100000;
  in->mouse_event(&st, MOUSE_LEFT_DOWN, 0, 0, 0);
  usleep(pause_us);
  in->mouse_event(&st, MOUSE_LEFT_UP, 0, 0, 0);
  usleep(pause_us);
  in->mouse_event(&st, MOUSE_WHEEL, 0, 0, 120);
  usleep(pause_us);
  in->named_key_event(&st, KEYID_CTRL, 0);
  in->named_key_event(&st, KEYID_C, 0);
  in->named_key_event(&st, KEYID_C, KEY_UP);
  in->named_key_event(&st, KEYID_CTRL, KEY_UP);
  FILE* f = fopen("/tmp/sent", "w");
  if (f) fclose(f);
  sleep(2);
  return 0;
}
