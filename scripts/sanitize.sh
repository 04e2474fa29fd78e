#!/usr/bin/env bash
# The test suite under AddressSanitizer with UndefinedBehaviorSanitizer, and the tests
# labelled threads or e2e under ThreadSanitizer (the page in a browser left out).
# Usage: scripts/sanitize.sh [address|thread]...
# A sanitizer build runs several times slower: SWIPEHOST_TIMEOUT_SCALE (default 4) raises
# every test's time limit and the waits inside the tests.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh" --test
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)
export SWIPEHOST_TIMEOUT_SCALE="${SWIPEHOST_TIMEOUT_SCALE:-4}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
status=0
for kind in "${kinds[@]}"; do
  build="$top/build-$kind"
  echo "== $kind sanitizer build"
  BUILD_DIR="$build" "$top/scripts/build.sh" -DSWIPEHOST_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSWIPEHOST_TIMEOUT_SCALE="$SWIPEHOST_TIMEOUT_SCALE"
  if [ "$kind" = thread ]; then
    "$top/scripts/ctest.sh" "$build" -L 'threads|e2e' -LE page || status=1
  else
    "$top/scripts/ctest.sh" "$build" -E '^bench_smoke$' || status=1
  fi
done
exit $status
