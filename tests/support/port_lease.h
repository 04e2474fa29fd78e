// TCP ports for a program under test, taken the way tests/support/ports.py takes them:
// from outside the ephemeral range (no client's TIME_WAIT there), bound on every address
// with SO_REUSEADDR (the program binds the same way, so a server's own TIME_WAIT does not
// block it) and held, with a lock file that keeps the other tests of the run off them,
// until release(): call it once the program listens.
#pragma once
#include <vector>

struct port_lease_t {
  int first = -1;  // the first of the ports, -1 when none could be taken
  std::vector<int> fds;  // the bound sockets and the lock files

  // Takes count consecutive ports; the first, or -1.
  int take(int count = 1);
  void release();
  ~port_lease_t() { release(); }
};
