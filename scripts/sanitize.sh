#!/usr/bin/env bash
# The test suite under AddressSanitizer with UndefinedBehaviorSanitizer, and the threaded
# and end-to-end tests under ThreadSanitizer. Usage: scripts/sanitize.sh [address|thread]...
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh" --test
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread)
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
status=0
for kind in "${kinds[@]}"; do
  build="$top/build-$kind"
  echo "== $kind sanitizer build"
  BUILD_DIR="$build" "$top/scripts/build.sh" -DSWIPEHOST_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cd "$build"
  if [ "$kind" = thread ]; then
    # Tests whose code runs on several threads, and the end-to-end tests.
    ctest --output-on-failure -j "$(nproc)" --timeout 900 -R 'Event|Thread|Tls|Session|session|e2e_' -E 'e2e_page' || status=1
  else
    ctest --output-on-failure -j "$(nproc)" --timeout 900 -E 'bench_smoke' || status=1
  fi
  cd "$top"
done
exit $status
