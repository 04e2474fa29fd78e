#!/usr/bin/env bash
# Profiles swipehost with perf under the ping-pong and pipelined loads of the benchmark
# and prints, per load, where the server's CPU time goes: inclusive shares of the steps
# of the hot path, then the top functions by own time.
#
#   bash bench/profile.sh            # loads: pingpong 1, pingpong 100, pipeline 10, pipeline 100
#
# Settings (environment): SECONDS_PER_LOAD (4), DEPTH (32), BUILD_DIR (build-bench),
# CONNECTIONS (128: the server's task count; enough for the loads, and few threads for
# perf to attach to).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-bench}"
secs="${SECONDS_PER_LOAD:-4}"
depth="${DEPTH:-32}"
tasks="${CONNECTIONS:-128}"

command -v perf >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y linux-perf >&2
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target swipehost bench_loadgen >&2
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d /tmp/swipehost-profile-XXXXXX)"
server_pid=""
perf_pid=""
cleanup() {
  [ -n "$perf_pid" ] && kill "$perf_pid" 2>/dev/null && wait "$perf_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$work" && HOME="$work" XDG_CONFIG_HOME="$work" DISPLAY= exec "$build/swipehost" --port "$port" \
  --connections "$tasks" --input discard --quiet </dev/null >/dev/null 2>"$work/server.err") &
server_pid=$!
for _ in $(seq 1 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.05; done

# The steps of the hot path, as inclusive shares of the server's samples.
steps=(
  "read_loop|reader thread, everything after the upgrade"
  "sock_recv|  receive (recv syscall)"
  "ws_t::decrypt|  decode and unmask"
  "run_commands|  parse and execute (discard backend)"
  "out_vfwprintf|  printing (the \"^\" between messages of one receive)"
  "event_t::signal|  waking the writer"
  "write_loop|writer thread"
  "event_t::wait|  writer waiting and waking"
  "ws_t::send_msg|  framing and sending the acknowledgement"
  "sock_send|    send syscall"
  "__GI___lll_lock_wait|mutex contention, all threads"
  "futex_wake|kernel futex wake-ups, all threads"
)

profile() {
  local name=$1; shift
  local data="$work/$name.data"
  perf record -F 2000 -e cpu-clock --call-graph dwarf,16384 -p "$server_pid" -o "$data" \
    -- sleep $((secs + 2)) >"$work/perf.log" 2>&1 &
  perf_pid=$!
  sleep 1.5  # perf attaches to every thread first
  local line
  line=$("$build/bench/bench_loadgen" --port "$port" --warmup-ms 200 --measure-ms $((secs * 1000)) "$@")
  wait "$perf_pid" || true
  perf_pid=""
  echo "== $name: $line"
  local report="$work/$name.txt"
  perf report -i "$data" --children --percentage relative --stdio --sort sym -g none 2>/dev/null >"$report"
  local total
  total=$(perf report -i "$data" --stdio --sort comm -g none 2>/dev/null | sed -n 's/^# Samples: \([0-9kKM]*\).*/\1/p' | head -1) || true
  echo "   server samples: $total"
  for s in "${steps[@]}"; do
    local sym=${s%%|*} label=${s#*|}
    local pct
    pct=$(awk -v s="$sym" '$0 ~ /%/ { n = split($0, f, " "); if (f[n] == s) { print f[1]; exit } }' "$report")
    printf '   %-70s %8s\n' "$label ($sym)" "${pct:-0%}"
  done
  echo "   top own time:"
  perf report -i "$data" --no-children --percentage relative --stdio --sort sym -g none 2>/dev/null |
    grep '%' | head -12 | sed 's/^/     /' || true
}

profile pingpong-1 --connections 1 --mode pingpong
profile pingpong-100 --connections 100 --mode pingpong
profile pipeline-10 --connections 10 --mode pipeline --depth "$depth"
profile pipeline-100 --connections 100 --mode pipeline --depth "$depth"
