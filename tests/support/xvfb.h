// A private Xvfb for a test, started the way tests/support/xvfb.py starts it: Xvfb picks
// a free display number (-displayfd); the server counts as started once a client
// connection to it has been answered; one that died or did not answer is stopped and
// another started on the fresh number Xvfb picks then (so is one whose number answers
// with another screen size: another server's). stop() sends SIGTERM, so the
// server removes its lock file and socket before it goes.
#pragma once
#include <sys/types.h>
#include <string>

struct xvfb_t {
  pid_t pid = -1;
  std::string name;   // ":N" once started
  std::string error;  // why start failed

  // 0, or -1 with error set.
  int start(int width, int height);
  void stop();
  ~xvfb_t() { stop(); }
};

// Whether the X server on ":N" answers a connection set-up with success, with a screen
// of width x height when they are not 0, on its socket file and (when there is one) on
// the abstract socket clients try first.
bool x_display_answers(const std::string& name, int width = 0, int height = 0);
