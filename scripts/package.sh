#!/usr/bin/env bash
# Builds the Debian package swipehost_<version>_<arch>.deb from the install rules into
# build-deb/ (or $BUILD_DIR): a release build with Debian's hardening flags, stripped,
# its dependencies computed by dpkg-shlibdeps. Extra arguments go to cmake.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$top/build-deb}"
if ! command -v dpkg-shlibdeps >/dev/null || ! command -v cmake >/dev/null || ! command -v ninja >/dev/null; then
  "$top/scripts/install-deps.sh"
fi
# Debian's own compiler and linker flags for packages (fortify, stack protector, relro).
export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DSWIPEHOST_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target swipehost man_page_file changelog_file
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls -t "$build"/swipehost_*.deb | head -n 1)"
echo "built: $deb"
