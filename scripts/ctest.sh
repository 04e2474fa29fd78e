#!/usr/bin/env bash
# Runs ctest in the build directory given first, with the remaining arguments, and says
# which tests were skipped. A run that finds no tests fails. With CI=true a skip is a
# failure too: there scripts/install-deps.sh --test has installed everything the tests need.
# Usage: scripts/ctest.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
report="$build/ctest-report.xml"
rm -f "$report"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error -j "$(nproc)" --output-junit "$report" "$@") || status=$?
if [ -f "$report" ]; then
  mapfile -t skipped < <(/usr/bin/python3 - "$report" <<'PY'
import sys
import xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
        print(case.get("name"))
PY
)
  if [ ${#skipped[@]} -gt 0 ]; then
    echo "== skipped: ${skipped[*]}"
    case "${CI:-}" in
      1|true|yes)
        echo "== a skip is a failure in CI"
        status=1
        ;;
    esac
  fi
fi
exit $status
