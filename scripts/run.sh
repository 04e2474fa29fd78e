#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the given flags.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" -DSWIPEHOST_TESTS=OFF
exec "$top/build/swipehost" "$@"
