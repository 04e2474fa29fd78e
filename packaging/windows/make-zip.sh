#!/usr/bin/env bash
# Packs the Windows program for users: make-zip.sh EXE OUTPUT_DIR writes
# OUTPUT_DIR/swipehost-<version>-windows-x64.zip with swipehost.exe and README.txt (with
# Windows line ends), and prints its path. The version is the program's own.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="$1"
out="$2"
version="$(sed -n 's/^project(swipehost VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")"
[ -n "$version" ] || { echo "make-zip.sh: no version in CMakeLists.txt" >&2; exit 1; }
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/swipehost"
cp "$exe" "$stage/swipehost/swipehost.exe"
sed 's/\r*$/\r/' "$here/README.txt" > "$stage/swipehost/README.txt"
mkdir -p "$out"
zip="$(cd "$out" && pwd)/swipehost-$version-windows-x64.zip"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip swipehost)
echo "$zip"
