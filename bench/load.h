// The load generator: many loopback connections, each upgraded to WebSocket (or left as
// plain TCP against the echo floor), sending masked "touchmove 1,1" frames.
#pragma once
#include <stdint.h>
#include "bench/histogram.h"

enum load_mode_t {
  LOAD_PINGPONG = 0,  // one frame, wait for its reply, again
  LOAD_PIPELINE = 1,  // `depth` frames in one send, wait for a reply, again
  LOAD_HOLD = 2,      // upgrade, one round each, then stay idle
};

enum load_protocol_t {
  PROTO_WS = 0,   // upgrade first; every batch is answered by the 6-byte "OK\r\n" text frame
  PROTO_ECHO = 1, // no upgrade; the bytes sent come back unchanged
};

struct load_config_t {
  uint16_t port;
  uint32_t connections;
  uint32_t threads;       // 0: chosen from the connection count
  load_mode_t mode;
  load_protocol_t protocol;
  uint32_t depth;         // frames per send in pipelined mode
  uint64_t rounds;        // per connection; 0: bounded by time only
  uint32_t warmup_ms;     // rounds in this time are not counted
  uint32_t measure_ms;    // time measured after the warm-up
  uint32_t timeout_ms;    // longest wait for connect, upgrade or any one reply
  uint32_t settle_ms;     // pause after the first round, before unasked replies are drained
  uint32_t hold_ms;       // hold mode: how long the idle connections stay open
  int server_pid;         // hold mode: process whose CPU time and memory are read (0: none)
  uint32_t idle_ms;       // hold mode: the span over which idle CPU time is taken

  void set_defaults();
};

struct load_result_t {
  int error;                // 0, or the errno of the first failure
  char error_text[160];
  uint32_t connected;       // connections that reached the measured phase
  uint64_t rounds;          // replies received inside the measured span
  uint64_t messages;        // frames those rounds carried
  uint64_t extra_acks;      // acknowledgements beyond one per round, while measuring
  uint64_t stray_acks;      // acknowledgements found after the first round, before measuring
  double elapsed_s;         // the measured span
  histogram_t rtt;          // round-trip times inside the measured span
  // hold mode
  int64_t idle_cpu_ticks;   // utime + stime of the server over idle_ms
  int64_t idle_switches;    // context switches of all server threads over idle_ms
  int64_t vm_hwm_kib;       // peak resident memory of the server
  int64_t vm_rss_kib;       // resident memory with the connections held
  int64_t server_threads;
  double client_cores;      // CPU time of this process over the wall time of the run
};

// Runs one load to its end; every wait is bounded by the configured times.
void run_load(const load_config_t* config, load_result_t* result);

// Raises the soft limit of open files to the hard limit; returns the new soft limit.
uint64_t raise_file_limit();

// True when a TCP connection to 127.0.0.1:port is accepted (it is closed again at once).
bool port_accepts(uint16_t port);
