#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), with extra cmake arguments passed on.
# The configure step prints only CMake's notices, warnings and errors. With CI=true
# compiler warnings are errors.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
extra=()
case "${CI:-}" in
  1|true|yes) extra+=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON) ;;
esac
echo "== configure $build ${extra[*]:-} $*"
cmake -S "$top" -B "$build" -G Ninja --log-level=NOTICE "${extra[@]}" "$@"
cmake --build "$build" -j "$(nproc)"
