#include "bench/load.h"
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <dirent.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

static const char command_text[] = "touchmove 1,1";
static const uint32_t command_size = sizeof command_text - 1;
static const uint32_t frame_size = 2 + 4 + command_size;  // header, mask, payload
static const uint8_t ack_frame[6] = {0x81, 0x04, 'O', 'K', '\r', '\n'};
static const uint32_t max_depth = 1024;
static const uint32_t in_capacity = 1 << 16;

void load_config_t::set_defaults() {
  memset(this, 0, sizeof *this);
  connections = 1;
  mode = LOAD_PINGPONG;
  protocol = PROTO_WS;
  depth = 32;
  warmup_ms = 500;
  measure_ms = 2000;
  timeout_ms = 10000;
  settle_ms = 50;
  hold_ms = 0;
  idle_ms = 10000;
}

static uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

static uint64_t next_random(uint64_t* s) {
  // xorshift64*: the masks and keys need variety, not strength.
  uint64_t x = *s;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *s = x;
  return x * 0x2545F4914F6CDD1Dull;
}

bool port_accepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
  close(fd);
  return ok;
}

uint64_t raise_file_limit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
  if (r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
  }
  return (uint64_t)r.rlim_cur;
}

struct conn_t {
  int fd;
  uint32_t index;
  uint8_t* out;         // depth frames (pipelined) or one frame, built once
  uint32_t out_size;    // bytes sent per round
  uint8_t* in;
  uint32_t in_len;
  bool outstanding;     // a round is on the wire and its reply has not come yet
  uint64_t sent_ns;
  uint64_t rounds_done;
};

struct shared_t {
  const load_config_t* config;
  std::mutex lock;
  std::condition_variable cv;
  uint32_t ready;
  bool go;
  uint64_t begin_ns, warm_end_ns, end_ns;
  int error;
  char error_text[160];
  std::atomic<bool> failed;
};

static void fail(shared_t* s, int e, const char* what, uint32_t index) {
  std::lock_guard<std::mutex> g(s->lock);
  if (s->error == 0) {
    s->error = e ? e : -1;
    snprintf(s->error_text, sizeof s->error_text, "connection %u: %s%s%s", index, what, e > 0 ? ": " : "",
             e > 0 ? strerror(e) : "");
  }
  s->failed = true;
}

static void build_frames(conn_t* c, uint32_t count, uint64_t* seed) {
  for (uint32_t f = 0; f < count; f++) {
    uint8_t* p = c->out + (uint64_t)f * frame_size;
    uint32_t key = (uint32_t)next_random(seed);
    p[0] = 0x81;
    p[1] = 0x80 | command_size;
    memcpy(p + 2, &key, 4);
    for (uint32_t j = 0; j < command_size; j++) p[6 + j] = (uint8_t)command_text[j] ^ p[2 + (j & 3)];
  }
  c->out_size = count * frame_size;
}

static int set_timeouts(int fd, uint32_t ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return errno;
  return 0;
}

static int send_all(int fd, const uint8_t* p, uint32_t n) {
  while (n > 0) {
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? ETIMEDOUT : errno;
    }
    p += r;
    n -= (uint32_t)r;
  }
  return 0;
}

static void accept_value(const char* key, char out[32]) {
  static const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  char joined[128];
  int n = snprintf(joined, sizeof joined, "%s%s", key, guid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int dn = 0;
  EVP_Digest(joined, (size_t)n, digest, &dn, EVP_sha1(), nullptr);
  EVP_EncodeBlock((unsigned char*)out, digest, (int)dn);
}

// Sends the upgrade request and checks the answer; bytes that follow the answer's
// header stay in the connection's input.
static int upgrade(shared_t* s, conn_t* c, uint64_t* seed) {
  uint8_t raw[16];
  for (int i = 0; i < 16; i += 8) {
    uint64_t r = next_random(seed);
    memcpy(raw + i, &r, 8);
  }
  char key[32];
  EVP_EncodeBlock((unsigned char*)key, raw, 16);
  char req[512];
  int n = snprintf(req, sizeof req,
                   "GET / HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1\r\n\r\n",
                   (unsigned)s->config->port, key);
  int e = send_all(c->fd, (const uint8_t*)req, (uint32_t)n);
  if (e) return fail(s, e, "sending the upgrade request", c->index), -1;
  char resp[4096];
  uint32_t got = 0;
  const char* end = nullptr;
  while (!end) {
    if (got >= sizeof resp - 1) return fail(s, 0, "upgrade answer too long", c->index), -1;
    ssize_t r = recv(c->fd, resp + got, sizeof resp - 1 - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(s, errno == EAGAIN ? ETIMEDOUT : errno, "reading the upgrade answer", c->index), -1;
    if (r == 0) return fail(s, 0, "closed before the upgrade answer", c->index), -1;
    got += (uint32_t)r;
    resp[got] = 0;
    end = strstr(resp, "\r\n\r\n");
  }
  if (strncmp(resp, "HTTP/1.1 101", 12) != 0) return fail(s, 0, "upgrade refused", c->index), -1;
  char expect[32];
  accept_value(key, expect);
  const char* line = resp;
  bool accepted = false;
  while (line < end) {
    if (strncasecmp(line, "Sec-WebSocket-Accept:", 21) == 0) {
      const char* v = line + 21;
      while (*v == ' ') v++;
      accepted = strncmp(v, expect, strlen(expect)) == 0;
    }
    const char* next = strstr(line, "\r\n");
    line = next ? next + 2 : end;
  }
  if (!accepted) return fail(s, 0, "wrong or missing Sec-WebSocket-Accept", c->index), -1;
  uint32_t rest = got - (uint32_t)(end + 4 - resp);
  memcpy(c->in, end + 4, rest);
  c->in_len = rest;
  return 0;
}

static int open_connection(shared_t* s, conn_t* c, uint64_t* seed) {
  const load_config_t* cf = s->config;
  c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->fd < 0) return fail(s, errno, "socket", c->index), -1;
  int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int e = set_timeouts(c->fd, cf->timeout_ms);
  if (e) return fail(s, e, "setsockopt", c->index), -1;
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(cf->port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r;
  do r = connect(c->fd, (sockaddr*)&a, sizeof a);
  while (r != 0 && errno == EINTR);
  if (r != 0) return fail(s, errno == EINPROGRESS ? ETIMEDOUT : errno, "connect", c->index), -1;
  if (cf->protocol == PROTO_WS) return upgrade(s, c, seed);
  return 0;
}

// Takes what has arrived; returns the rounds it completed (0 or 1), or -1 after a failure.
static int consume(shared_t* s, conn_t* c, uint64_t* extra) {
  int done = 0;
  if (s->config->protocol == PROTO_ECHO) {
    if (c->in_len > c->out_size || memcmp(c->in, c->out, c->in_len) != 0)
      return fail(s, 0, "echo differs from what was sent", c->index), -1;
    if (c->in_len == c->out_size) {
      if (!c->outstanding) return fail(s, 0, "echo without a request", c->index), -1;
      c->in_len = 0;
      c->outstanding = false;
      done = 1;
    }
    return done;
  }
  uint32_t at = 0;
  while (c->in_len - at >= sizeof ack_frame) {
    if (memcmp(c->in + at, ack_frame, sizeof ack_frame) != 0) {
      char text[96];
      int n = snprintf(text, sizeof text, "not an acknowledgement:");
      for (uint32_t i = 0; i < 8 && at + i < c->in_len && n < (int)sizeof text - 4; i++)
        n += snprintf(text + n, sizeof text - n, " %02x", c->in[at + i]);
      return fail(s, 0, text, c->index), -1;
    }
    at += sizeof ack_frame;
    if (c->outstanding) {
      c->outstanding = false;
      done = 1;
    } else {
      (*extra)++;
    }
  }
  if (at > 0) {
    memmove(c->in, c->in + at, c->in_len - at);
    c->in_len -= at;
  }
  return done;
}

// Reads once (blocking or not); returns the rounds completed, 0 when nothing was there
// (non-blocking), or -1 after a failure or a close.
static int read_some(shared_t* s, conn_t* c, int flags, uint64_t* extra) {
  ssize_t r = recv(c->fd, c->in + c->in_len, in_capacity - c->in_len, flags);
  if (r < 0) {
    if (errno == EINTR) return 0;
    if (errno == EAGAIN && (flags & MSG_DONTWAIT)) return 0;
    return fail(s, errno == EAGAIN ? ETIMEDOUT : errno, "waiting for a reply", c->index), -1;
  }
  if (r == 0) return fail(s, 0, "closed by the server", c->index), -1;
  c->in_len += (uint32_t)r;
  return consume(s, c, extra);
}

struct worker_t {
  shared_t* shared;
  std::vector<conn_t*> conns;
  histogram_t* rtt;
  uint64_t rounds, messages, extra, stray;
  uint32_t frames_per_round;
};

static bool keep_sending(const shared_t* s, const conn_t* c, uint64_t now) {
  if (s->config->rounds > 0) return c->rounds_done < s->config->rounds;
  return now < s->end_ns;
}

static void round_done(worker_t* w, conn_t* c, uint64_t now) {
  const shared_t* s = w->shared;
  c->rounds_done++;
  bool counted = s->config->rounds > 0 || (now >= s->warm_end_ns && now <= s->end_ns);
  if (counted) {
    w->rtt->add(now - c->sent_ns);
    w->rounds++;
    w->messages += w->frames_per_round;
  }
}

static int start_round(worker_t* w, conn_t* c) {
  c->sent_ns = now_ns();
  c->outstanding = true;
  int e = send_all(c->fd, c->out, c->out_size);
  if (e) return fail(w->shared, e, "sending", c->index), -1;
  return 0;
}

// Waits, blocking, for the reply of the round on the wire.
static int finish_blocking(worker_t* w, conn_t* c) {
  int r = consume(w->shared, c, &w->extra);
  while (r == 0 && c->outstanding) r = read_some(w->shared, c, 0, &w->extra);
  return r < 0 ? -1 : r;
}

static void run_one(worker_t* w, conn_t* c) {
  shared_t* s = w->shared;
  for (;;) {
    if (s->failed) return;
    if (!keep_sending(s, c, now_ns())) return;
    if (start_round(w, c) != 0) return;
    if (finish_blocking(w, c) < 0) return;
    round_done(w, c, now_ns());
  }
}

static void run_many(worker_t* w) {
  shared_t* s = w->shared;
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return fail(s, errno, "epoll_create1", 0);
  uint32_t busy = 0;
  for (conn_t* c : w->conns) {
    epoll_event ev;
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
      fail(s, errno, "epoll_ctl", c->index);
      break;
    }
    if (keep_sending(s, c, now_ns())) {
      if (start_round(w, c) != 0) break;
      busy++;
    }
  }
  epoll_event evs[64];
  uint64_t last_progress = now_ns();
  while (busy > 0 && !s->failed) {
    int n = epoll_wait(ep, evs, 64, 100);
    uint64_t now = now_ns();
    if (n < 0 && errno != EINTR) {
      fail(s, errno, "epoll_wait", 0);
      break;
    }
    if (n <= 0) {
      if (now - last_progress > (uint64_t)s->config->timeout_ms * 1000000ull) {
        fail(s, ETIMEDOUT, "waiting for a reply", w->conns[0]->index);
        break;
      }
      continue;
    }
    last_progress = now;
    for (int i = 0; i < n; i++) {
      conn_t* c = (conn_t*)evs[i].data.ptr;
      int r = read_some(s, c, MSG_DONTWAIT, &w->extra);
      if (r < 0) break;
      if (r == 0) continue;
      now = now_ns();
      round_done(w, c, now);
      if (keep_sending(s, c, now)) {
        if (start_round(w, c) != 0) break;
      } else {
        busy--;
      }
    }
  }
  close(ep);
}

static void worker_main(worker_t* w, std::vector<conn_t*>* setup, uint64_t seed) {
  shared_t* s = w->shared;
  const load_config_t* cf = s->config;
  for (conn_t* c : *setup) {
    if (s->failed) break;
    if (open_connection(s, c, &seed) != 0) break;
  }
  // One unmeasured round each, then a pause and a look for acknowledgements nobody asked
  // for: a server may send one right after the upgrade, and one taken for a reply would
  // pair every later reply with the wrong request.
  uint64_t stray = 0;
  for (conn_t* c : *setup) {
    if (s->failed) break;
    if (start_round(w, c) != 0 || finish_blocking(w, c) < 0) break;
  }
  if (!s->failed && cf->settle_ms > 0) usleep((useconds_t)cf->settle_ms * 1000);
  for (conn_t* c : *setup) {
    if (s->failed) break;
    int r;
    do r = read_some(s, c, MSG_DONTWAIT, &stray);
    while (r > 0);
    if (r < 0) break;
  }
  w->stray = stray;
  {
    std::unique_lock<std::mutex> g(s->lock);
    s->ready++;
    s->cv.notify_all();
    s->cv.wait(g, [s] { return s->go; });
  }
  if (s->failed || cf->mode == LOAD_HOLD) return;
  if (w->conns.size() == 1)
    run_one(w, w->conns[0]);
  else
    run_many(w);
}

static bool read_file_text(const char* path, char* buf, size_t cap) {
  FILE* f = fopen(path, "r");
  if (!f) return false;
  size_t n = fread(buf, 1, cap - 1, f);
  fclose(f);
  buf[n] = 0;
  return true;
}

static int64_t status_field(const char* text, const char* name) {
  const char* p = strstr(text, name);
  if (!p) return -1;
  return strtoll(p + strlen(name), nullptr, 10);
}

// Context switches of every thread: a thread that polls shows up here even when its
// CPU time rounds to zero ticks.
static int64_t task_switches(int pid) {
  char dir_path[64];
  snprintf(dir_path, sizeof dir_path, "/proc/%d/task", pid);
  DIR* d = opendir(dir_path);
  if (!d) return -1;
  int64_t sum = 0;
  char path[384];
  char text[4096];
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    snprintf(path, sizeof path, "%s/%s/status", dir_path, e->d_name);
    if (!read_file_text(path, text, sizeof text)) continue;
    int64_t v = status_field(text, "voluntary_ctxt_switches:");
    int64_t nv = status_field(text, "nonvoluntary_ctxt_switches:");
    if (v > 0) sum += v;
    if (nv > 0) sum += nv;
  }
  closedir(d);
  return sum;
}

struct proc_sample_t {
  int64_t ticks;
  int64_t switches;
  int64_t threads;
};

static bool sample_process(int pid, proc_sample_t* out) {
  char path[64];
  char text[4096];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (!read_file_text(path, text, sizeof text)) return false;
  // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
  const char* p = strrchr(text, ')');
  if (!p) return false;
  p += 2;
  long long utime = 0, stime = 0;
  if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2) return false;
  out->ticks = utime + stime;
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  if (!read_file_text(path, text, sizeof text)) return false;
  out->threads = status_field(text, "Threads:");
  out->switches = task_switches(pid);
  return true;
}

static void hold_measure(const load_config_t* cf, load_result_t* res) {
  if (cf->server_pid <= 0) {
    if (cf->hold_ms) usleep((useconds_t)cf->hold_ms * 1000);
    return;
  }
  proc_sample_t a, b;
  bool ok = sample_process(cf->server_pid, &a);
  usleep((useconds_t)cf->idle_ms * 1000);
  ok = ok && sample_process(cf->server_pid, &b);
  if (ok) {
    res->idle_cpu_ticks = b.ticks - a.ticks;
    res->idle_switches = (a.switches >= 0 && b.switches >= 0) ? b.switches - a.switches : -1;
    res->server_threads = b.threads;
  } else {
    res->idle_cpu_ticks = -1;
    res->idle_switches = -1;
  }
  char path[64];
  char text[4096];
  snprintf(path, sizeof path, "/proc/%d/status", cf->server_pid);
  if (read_file_text(path, text, sizeof text)) {
    res->vm_hwm_kib = status_field(text, "VmHWM:");
    res->vm_rss_kib = status_field(text, "VmRSS:");
  }
  if (cf->hold_ms > cf->idle_ms) usleep((useconds_t)(cf->hold_ms - cf->idle_ms) * 1000);
}

static double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void run_load(const load_config_t* cf, load_result_t* res) {
  memset(res, 0, sizeof *res);
  res->rtt.clear();
  shared_t s;
  s.config = cf;
  s.ready = 0;
  s.go = false;
  s.begin_ns = s.warm_end_ns = s.end_ns = 0;
  s.error = 0;
  s.error_text[0] = 0;
  s.failed = false;

  uint32_t n = cf->connections ? cf->connections : 1;
  uint32_t t = cf->threads;
  if (t == 0) {
    // As many threads as processors: at 100 connections fewer leave the client short.
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    t = cpus > 0 ? (uint32_t)cpus : 8;
  }
  if (t > n) t = n;
  uint32_t depth = cf->mode == LOAD_PIPELINE ? cf->depth : 1;
  if (depth == 0) depth = 1;
  if (depth > max_depth) depth = max_depth;

  std::vector<conn_t> conns(n);
  std::vector<uint8_t> out_bytes((uint64_t)n * depth * frame_size);
  std::vector<uint8_t> in_bytes((uint64_t)n * in_capacity);
  uint64_t seed = now_ns() | 1;
  for (uint32_t i = 0; i < n; i++) {
    conn_t* c = &conns[i];
    memset(c, 0, sizeof *c);
    c->fd = -1;
    c->index = i;
    c->out = out_bytes.data() + (uint64_t)i * depth * frame_size;
    c->in = in_bytes.data() + (uint64_t)i * in_capacity;
    build_frames(c, depth, &seed);
  }
  std::vector<worker_t> workers(t);
  std::vector<histogram_t> rtts(t);
  std::vector<std::vector<conn_t*>> setup(t);
  for (uint32_t i = 0; i < t; i++) {
    workers[i].shared = &s;
    workers[i].rtt = &rtts[i];
    rtts[i].clear();
    workers[i].rounds = workers[i].messages = workers[i].extra = workers[i].stray = 0;
    workers[i].frames_per_round = depth;
  }
  for (uint32_t i = 0; i < n; i++) {
    workers[i % t].conns.push_back(&conns[i]);
    setup[i % t].push_back(&conns[i]);
  }
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < t; i++) threads.emplace_back(worker_main, &workers[i], &setup[i], next_random(&seed) | 1);

  bool all_ready;
  {
    std::unique_lock<std::mutex> g(s.lock);
    // Setting up may take a while with many connections, but not for ever.
    uint64_t limit_ms = (uint64_t)cf->timeout_ms * 3 + n * 20ull;
    all_ready = s.cv.wait_for(g, std::chrono::milliseconds(limit_ms), [&] { return s.ready == t; });
    if (!all_ready && s.error == 0) {
      s.error = ETIMEDOUT;
      snprintf(s.error_text, sizeof s.error_text, "setting up the connections took too long");
      s.failed = true;
    }
  }
  if (all_ready && !s.failed) {
    for (conn_t& c : conns) res->connected += c.fd >= 0;
    if (cf->mode == LOAD_HOLD) hold_measure(cf, res);
  }
  double cpu0 = cpu_seconds();
  uint64_t begin = now_ns();
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.begin_ns = begin;
    s.warm_end_ns = begin + (uint64_t)cf->warmup_ms * 1000000ull;
    s.end_ns = s.warm_end_ns + (uint64_t)cf->measure_ms * 1000000ull;
    s.go = true;
    s.cv.notify_all();
  }
  // A worker still setting up after the limit above ends by its socket timeouts.
  for (std::thread& th : threads) th.join();
  uint64_t finish = now_ns();
  double cpu1 = cpu_seconds();
  for (conn_t& c : conns)
    if (c.fd >= 0) close(c.fd);

  for (uint32_t i = 0; i < t; i++) {
    res->rtt.merge(rtts[i]);
    res->rounds += workers[i].rounds;
    res->messages += workers[i].messages;
    res->extra_acks += workers[i].extra;
    res->stray_acks += workers[i].stray;
  }
  if (cf->mode != LOAD_HOLD) {
    if (cf->rounds > 0)
      res->elapsed_s = (double)(finish - begin) / 1e9;
    else
      res->elapsed_s = (double)cf->measure_ms / 1000.0;
    double wall = (double)(finish - begin) / 1e9;
    res->client_cores = wall > 0 ? (cpu1 - cpu0) / wall : 0;
  }
  res->error = s.error;
  memcpy(res->error_text, s.error_text, sizeof res->error_text);
}
