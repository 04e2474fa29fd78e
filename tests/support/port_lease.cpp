#include "tests/support/port_lease.h"
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <random>
#include <string>

namespace {

void candidate_range(int* low, int* high) {
  int lo = 32768, hi = 60999;
  if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d %d", &lo, &hi) != 2) lo = 32768, hi = 60999;
    fclose(f);
  }
  if (lo - 10000 >= 1000) {
    *low = 10000, *high = lo - 1;
  } else if (65535 - hi >= 1000) {
    *low = hi + 1, *high = 65535;
  } else {
    *low = 1024, *high = 65535;
  }
}

std::string lock_dir() {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/swipehost-test-ports";
}

int lock_port(int port) {
  std::string dir = lock_dir();
  mkdir(dir.c_str(), 01777);
  chmod(dir.c_str(), 01777);
  int fd = open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bind_port(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons((uint16_t)port);
  if (bind(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

int port_lease_t::take(int count) {
  release();
  first = -1;
  int low, high;
  candidate_range(&low, &high);
  std::mt19937 rng((unsigned)getpid() ^ (unsigned)time(nullptr) ^ (unsigned)(uintptr_t)this);
  std::uniform_int_distribution<int> pick(low, high - count + 1);
  for (int attempt = 0; attempt < 500; attempt++) {
    int start = pick(rng);
    bool taken = true;
    for (int port = start; taken && port < start + count; port++) {
      int lock = lock_port(port);
      if (lock >= 0) fds.push_back(lock);
      int s = lock >= 0 ? bind_port(port) : -1;
      if (s >= 0) fds.push_back(s);
      taken = s >= 0;
    }
    if (taken) {
      first = start;
      return first;
    }
    release();
  }
  return -1;
}

void port_lease_t::release() {
  for (int fd : fds) close(fd);
  fds.clear();
}
