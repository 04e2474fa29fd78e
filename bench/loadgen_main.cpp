// bench_loadgen: drives one server on 127.0.0.1 and prints one line of key=value results.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "bench/load.h"

static void usage() {
  fprintf(stderr,
          "usage: bench_loadgen --port N [--connections N] [--threads N]\n"
          "         [--mode pingpong|pipeline|hold] [--depth K] [--echo] [--settle-ms N]\n"
          "         [--rounds N] [--warmup-ms N] [--measure-ms N] [--timeout-ms N]\n"
          "         [--server-pid PID] [--idle-ms N] [--hold-ms N]\n");
}

static bool number(const char* text, uint64_t low, uint64_t high, uint64_t* out) {
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (!end || *end || end == text || v < low || v > high) return false;
  *out = v;
  return true;
}

int main(int argc, char** argv) {
  load_config_t c;
  c.set_defaults();
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    uint64_t x = 0;
    bool ok = true;
    if (!strcmp(a, "--echo")) {
      c.protocol = PROTO_ECHO;
      continue;
    }
    if (!v) {
      usage();
      return 2;
    }
    i++;
    if (!strcmp(a, "--port")) ok = number(v, 1, 65535, &x), c.port = (uint16_t)x;
    else if (!strcmp(a, "--connections")) ok = number(v, 1, 65536, &x), c.connections = (uint32_t)x;
    else if (!strcmp(a, "--threads")) ok = number(v, 0, 4096, &x), c.threads = (uint32_t)x;
    else if (!strcmp(a, "--depth")) ok = number(v, 1, 1024, &x), c.depth = (uint32_t)x;
    else if (!strcmp(a, "--settle-ms")) ok = number(v, 0, 60000, &x), c.settle_ms = (uint32_t)x;
    else if (!strcmp(a, "--rounds")) ok = number(v, 0, 1ull << 40, &x), c.rounds = x;
    else if (!strcmp(a, "--warmup-ms")) ok = number(v, 0, 600000, &x), c.warmup_ms = (uint32_t)x;
    else if (!strcmp(a, "--measure-ms")) ok = number(v, 1, 600000, &x), c.measure_ms = (uint32_t)x;
    else if (!strcmp(a, "--timeout-ms")) ok = number(v, 1, 600000, &x), c.timeout_ms = (uint32_t)x;
    else if (!strcmp(a, "--server-pid")) ok = number(v, 1, 1u << 30, &x), c.server_pid = (int)x;
    else if (!strcmp(a, "--idle-ms")) ok = number(v, 1, 600000, &x), c.idle_ms = (uint32_t)x;
    else if (!strcmp(a, "--hold-ms")) ok = number(v, 0, 600000, &x), c.hold_ms = (uint32_t)x;
    else if (!strcmp(a, "--mode")) {
      if (!strcmp(v, "pingpong")) c.mode = LOAD_PINGPONG;
      else if (!strcmp(v, "pipeline")) c.mode = LOAD_PIPELINE;
      else if (!strcmp(v, "hold")) c.mode = LOAD_HOLD;
      else ok = false;
    } else
      ok = false;
    if (!ok) {
      fprintf(stderr, "bad value for %s: %s\n", a, v);
      usage();
      return 2;
    }
  }
  if (c.port == 0) {
    usage();
    return 2;
  }
  uint64_t files = raise_file_limit();
  if (files < (uint64_t)c.connections + 16) {
    fprintf(stderr, "open-file limit %llu is too low for %u connections\n", (unsigned long long)files,
            c.connections);
    return 1;
  }
  static load_result_t r;  // the histogram is large for the stack
  run_load(&c, &r);
  if (r.error) {
    fprintf(stderr, "bench_loadgen: %s\n", r.error_text);
    printf("error=1 connected=%u\n", r.connected);
    return 1;
  }
  if (c.mode == LOAD_HOLD) {
    printf("connected=%u stray_acks=%llu idle_cpu_ticks=%lld idle_switches=%lld vm_hwm_kib=%lld vm_rss_kib=%lld threads=%lld\n",
           r.connected, (unsigned long long)r.stray_acks, (long long)r.idle_cpu_ticks, (long long)r.idle_switches, (long long)r.vm_hwm_kib,
           (long long)r.vm_rss_kib, (long long)r.server_threads);
    return 0;
  }
  double per_s = r.elapsed_s > 0 ? (double)r.rounds / r.elapsed_s : 0;
  double msgs_s = r.elapsed_s > 0 ? (double)r.messages / r.elapsed_s : 0;
  printf("connected=%u rounds=%llu messages=%llu extra_acks=%llu stray_acks=%llu elapsed_s=%.3f rounds_per_s=%.0f msgs_per_s=%.0f "
         "p50_us=%.2f p99_us=%.2f max_us=%.2f client_cores=%.2f\n",
         r.connected, (unsigned long long)r.rounds, (unsigned long long)r.messages,
         (unsigned long long)r.extra_acks, (unsigned long long)r.stray_acks, r.elapsed_s, per_s, msgs_s, r.rtt.quantile(0.50) / 1000.0,
         r.rtt.quantile(0.99) / 1000.0, r.rtt.max_ns / 1000.0, r.client_cores);
  return 0;
}
