#!/usr/bin/env bash
# Builds the benchmark, measures swipehost, the echo floor and the two peers (Boost.Beast,
# npm's ws) on loopback, and prints one table of medians with ratios taken run by run.
#
#   bash bench/run.sh                  # RUNS=5 runs of everything
#   RUNS=1 MEASURE_MS=1000 bash bench/run.sh   # a quick look
#
# Settings (environment): RUNS (5), MEASURE_MS (2000) and WARMUP_MS (500) per load,
# DEPTH (32) frames per send in pipelined mode, IDLE_MS (10000) for the idle CPU figure,
# CONNS ("1 10 100 1024"), BUILD_DIR (build-bench), SERVERS ("swipehost floor beast ws").
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-bench}"
runs="${RUNS:-5}"
measure_ms="${MEASURE_MS:-2000}"
warmup_ms="${WARMUP_MS:-500}"
depth="${DEPTH:-32}"
idle_ms="${IDLE_MS:-10000}"
conns_list="${CONNS:-1 10 100 1024}"
t_start=$(date +%s)
load_start=$(cut -d' ' -f1 /proc/loadavg)

log() { printf '%s\n' "$*" >&2; }

# --- what the bench needs: Boost headers for the Beast peer, ws for the Node peer -------
need=()
for pkg in libboost-dev cmake ninja-build g++ libssl-dev nodejs; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  log "installing: ${need[*]}"
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >&2
  else
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >&2
  fi
fi
if [ ! -d "$top/bench/peer-ws/node_modules/ws" ]; then
  (cd "$top/bench/peer-ws" && npm ci --no-audit --no-fund >&2)
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
servers="${SERVERS:-swipehost floor beast ws}"
targets="bench_loadgen bench_floor bench_startup"
case " $servers " in *" swipehost "*) targets="$targets swipehost" ;; esac
if grep -q '^bench_peer_beast:' <(cmake --build "$build" --target help 2>/dev/null); then
  targets="$targets bench_peer_beast"
fi
cmake --build "$build" --target $targets >&2

bin_server="$build/swipehost"
bin_load="$build/bench/bench_loadgen"
bin_floor="$build/bench/bench_floor"
bin_beast="$build/bench/bench_peer_beast"
bin_startup="$build/bench/bench_startup"
node_bin="$(command -v node)"

ulimit -n "$(ulimit -Hn)"
work="$(mktemp -d /tmp/swipehost-bench-XXXXXX)"
results="$work/results.txt"
: >"$results"
declare -A live=()  # processes this script started and has not stopped yet

stop_pid() {
  local pid=$1
  [ -n "${live[$pid]:-}" ] || return 0
  unset "live[$pid]"
  kill "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  for p in "${!live[@]}"; do stop_pid "$p"; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The command that starts server $1 on port $2.
server_cmd() {
  case "$1" in
    swipehost) echo "$bin_server --port $2 --connections 1024 --input discard --quiet" ;;
    floor) echo "$bin_floor --port $2" ;;
    beast) echo "$bin_beast --port $2" ;;
    ws) echo "$node_bin $top/bench/peer-ws/server.js $2" ;;
  esac
}

# What the load generator needs to speak to server $1.
client_args() {
  case "$1" in
    floor) echo "--echo" ;;
    *) echo "" ;;
  esac
}

# Starts server $1 on port $2; sets started_pid.
start_server() {
  local name=$1 port=$2
  local dir="$work/$name-home"
  mkdir -p "$dir"
  # shellcheck disable=SC2046
  (cd "$dir" && HOME="$dir" XDG_CONFIG_HOME="$dir" DISPLAY= exec $(server_cmd "$name" "$port") \
      </dev/null >"$work/$name.out" 2>"$work/$name.err") &
  started_pid=$!
  live[$started_pid]=1
  for _ in $(seq 1 400); do
    port_open "$port" && return 0
    kill -0 "$started_pid" 2>/dev/null || break
    sleep 0.05
  done
  log "$name did not start listening on $port"; tail -5 "$work/$name.err" >&2 || true
  return 1
}

record() { echo "run=$1 server=$2 figure=$3 value=$4" >>"$results"; }

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

if [ ! -x "$bin_beast" ]; then servers="${servers/beast/}"; log "no Boost: the Beast peer is left out"; fi

for run in $(seq 1 "$runs"); do
  log "== run $run of $runs"
  declare -A server_port=() server_pid=()
  for s in $servers; do
    server_port[$s]=$(free_port)
    start_server "$s" "${server_port[$s]}"
    server_pid[$s]=$started_pid
  done
  # Load figures, the servers taken in turn for each load so that the ratios compare
  # measurements made next to each other.
  for n in $conns_list; do
    for mode in pingpong pipeline; do
      for s in $servers; do
        # shellcheck disable=SC2046
        line=$("$bin_load" --port "${server_port[$s]}" --connections "$n" --mode "$mode" --depth "$depth" \
          --warmup-ms "$warmup_ms" --measure-ms "$measure_ms" $(client_args "$s")) || {
          log "load $mode $n against $s failed"; continue; }
        log "  $s $mode n=$n: $line"
        if [ "$mode" = pingpong ]; then
          record "$run" "$s" "pp${n}_p50_us" "$(field p50_us "$line")"
          record "$run" "$s" "pp${n}_p99_us" "$(field p99_us "$line")"
          record "$run" "$s" "pp${n}_max_us" "$(field max_us "$line")"
          record "$run" "$s" "pp${n}_msgs_s" "$(field msgs_per_s "$line")"
        else
          record "$run" "$s" "pl${n}_msgs_s" "$(field msgs_per_s "$line")"
        fi
        record "$run" "$s" "${mode}${n}_client_cores" "$(field client_cores "$line")"
      done
    done
  done
  for s in $servers; do stop_pid "${server_pid[$s]}"; done

  # Memory and idle CPU, each server fresh, with 1024 upgraded connections held idle.
  for s in $servers; do
    p=$(free_port)
    start_server "$s" "$p"
    sp=$started_pid
    # shellcheck disable=SC2046
    line=$("$bin_load" --port "$p" --connections 1024 --mode hold --server-pid "$sp" --idle-ms "$idle_ms" \
      $(client_args "$s")) || { log "hold against $s failed"; stop_pid "$sp"; continue; }
    log "  $s hold 1024: $line"
    hwm=$(field vm_hwm_kib "$line")
    record "$run" "$s" mem1024_hwm_mib "$(awk -v k="$hwm" 'BEGIN{printf "%.1f", k/1024}')"
    ticks=$(field idle_cpu_ticks "$line")
    record "$run" "$s" idle1024_cpu_ms "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN{printf "%.0f", t*1000/hz}')"
    record "$run" "$s" idle1024_switches "$(field idle_switches "$line")"
    stop_pid "$sp"
  done

  # Start-up: from the exec to the port taking a connection.
  for s in $servers; do
    p=$(free_port)
    dir="$work/$s-home"
    mkdir -p "$dir"
    # shellcheck disable=SC2046
    line=$(cd "$dir" && HOME="$dir" XDG_CONFIG_HOME="$dir" DISPLAY= "$bin_startup" --port "$p" -- \
      $(server_cmd "$s" "$p")) || { log "start-up of $s failed"; continue; }
    record "$run" "$s" startup_ms "$(field startup_ms "$line")"
  done
  unset server_port server_pid
done

t_end=$(date +%s)
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
/usr/bin/python3 "$top/bench/table.py" "$results" \
  --machine "nproc $(nproc), ${cpu_model:-unknown CPU}, kernel $(uname -r)" \
  --setup "commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown), runs $runs, $measure_ms ms measured after $warmup_ms ms warm-up per load, pipelined depth $depth, idle span $idle_ms ms; full run $((t_end - t_start)) s; load average $load_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"
if [ -n "${KEEP_RESULTS:-}" ]; then cp "$results" "$KEEP_RESULTS"; fi
