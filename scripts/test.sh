#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest (scripts/ctest.sh:
# a skip is reported, and with CI=true it fails the run). Extra arguments go to ctest.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build}"
"$top/scripts/install-deps.sh" --test
BUILD_DIR="$build" "$top/scripts/build.sh" -DSWIPEHOST_TESTS=ON
"$top/scripts/ctest.sh" "$build" "$@"
