#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 (installing the project's packages
# first when the compiler is missing): build-win/swipehost.exe (or under $BUILD_DIR), one
# .exe that needs only Windows' own DLLs.
# OpenSSL and libqrencode are built for the target from Debian's sources once and cached
# (scripts/win-deps.sh), so TLS and the QR code are part of the program;
# SWIPEHOST_TLS=OFF gives the plain-only program. Extra arguments go to cmake.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-win}"
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v ninja >/dev/null; then
  "$top/scripts/install-deps.sh" --test
fi
deps="$("$top/scripts/win-deps.sh")"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-Release}" \
  -DSWIPEHOST_WIN_DEPS="$deps" \
  -DSWIPEHOST_TLS="${SWIPEHOST_TLS:-ON}" \
  -DSWIPEHOST_TESTS=OFF \
  "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "built: $build/swipehost.exe"

# The zip for Windows users: the program and a README (firewall, certificate,
# use_mickeys, start at log-on).
make_zip() {
  local zip
  zip="$("$top/packaging/windows/make-zip.sh" "$build/swipehost.exe" "$build")"
  echo "built: $zip"
}
make_zip
