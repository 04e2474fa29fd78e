#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 20) on a copy
# of its seed corpus. A long run: FUZZ_SECONDS=3600 bash scripts/fuzz.sh [target...]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"
"$top/scripts/install-deps.sh" --test
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DSWIPEHOST_FUZZ=ON -DSWIPEHOST_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=NOTICE
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(decrypt upgrade utf8_check run_commands to_utf8 reg_file)
fi
names=()
for t in "${targets[@]}"; do names+=("fuzz_$t"); done
cmake --build "$build" -j "$(nproc)" --target "${names[@]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp -r "$top/fuzz/corpus/$t/." "$work/$t/"
  echo "== fuzz_$t for ${seconds}s"
  if ! (cd "$work" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work/$t" 2>"$work/$t.log"); then
    tail -40 "$work/$t.log"
    mkdir -p "$top/fuzz/crashes"
    cp "$work"/crash-* "$work"/timeout-* "$work"/oom-* "$top/fuzz/crashes/" 2>/dev/null || true
    status=1
  else
    grep -E "^#[0-9]+.*DONE|Done [0-9]+ runs" "$work/$t.log" | tail -1 || true
  fi
done
exit $status
