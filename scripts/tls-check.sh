#!/usr/bin/env bash
# Scans the running program's TLS configuration with sslscan (about one second):
# only TLS 1.2 and 1.3, with the configured cipher list and TLS 1.3 suites.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh" --test
[ -x "${BUILD_DIR:-$top/build}/swipehost" ] || "$top/scripts/build.sh"
cd "$top/tests/e2e"
SWIPEHOST_BIN="${BUILD_DIR:-$top/build}/swipehost" /usr/bin/python3 -m unittest -v test_tls_scan
