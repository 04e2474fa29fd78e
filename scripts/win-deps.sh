#!/usr/bin/env bash
# Builds the libraries the Windows program links statically, OpenSSL (libssl, libcrypto)
# and libqrencode, for x86_64-w64-mingw32 from the sources of Debian's own packages, and
# prints the folder they are installed in (include/, lib/, lib/pkgconfig/).
#
# The sources come from `apt-get source --download-only`, through a private apt state
# whose deb-src entries are derived from the Debian entries this machine already uses;
# apt checks them against the signed archive indices. The result is cached under
# ${SWIPEHOST_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/swipehost/win-deps}/<key>/, the key
# being made of the source versions, the options, the compiler and this script, so a
# later build (or a fresh clone on the same machine) reuses it and a new version rebuilds.
# The source indices are refreshed when they are older than
# SWIPEHOST_WIN_DEPS_REFRESH_HOURS (24); without a network the last indices serve.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"
triple=x86_64-w64-mingw32
cache="${SWIPEHOST_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/swipehost/win-deps}"
jobs="${JOBS:-$(nproc)}"
say() { echo "win-deps: $*" >&2; }
die() { say "$*"; exit 1; }

cc="$(command -v "$triple-gcc-posix" || true)"
[ -n "$cc" ] || die "the cross compiler $triple-gcc-posix is missing (scripts/install-deps.sh --test)"
command -v perl >/dev/null && perl -MFile::Compare -e1 2>/dev/null || die "OpenSSL's Configure needs the full perl package"

# OpenSSL as the program uses it: TLS 1.2 and 1.3 servers over memory buffers. What is
# left out is never reached by the program (no engines, modules, datagram TLS, protocol
# versions below 1.2, compression, or algorithms outside its cipher choices).
openssl_options=(mingw64 no-shared no-tests no-module no-legacy no-deprecated no-engine no-dtls
  no-ssl3 no-tls1 no-tls1_1 no-comp no-srp no-idea no-seed no-rc2 no-rc4 no-rc5 no-md2 no-md4
  no-mdc2 no-whirlpool no-bf no-cast no-camellia no-aria no-sm2 no-sm3 no-sm4 no-siphash
  no-ct no-cms no-ts no-gost)
qrencode_options=(-DWITH_TOOLS=NO -DBUILD_SHARED_LIBS=NO -DWITH_TESTS=NO -DCMAKE_BUILD_TYPE=Release)

# One build at a time per cache: two builds started together wait for each other.
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# --- a private apt state with deb-src entries for the Debian archives in use ----------
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
# Downloads run as the caller: apt's own download user cannot write into a home folder.
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::extended_states=$apt_dir/extended_states" -o "APT::Sandbox::User=$(id -un)" -qq)

# apt-cache policy lists every configured index with its archive's origin; each Debian
# one (o=Debian) gives a deb-src line with the same address, suite and component.
derive_sources() {
  apt-cache policy | awk '
    /^ *[0-9]+ [a-z]+:\/\// && $NF == "Packages" { uri = $2; split($3, sc, "/"); suite = sc[1]; comp = sc[2]; next }
    /^ *release / && uri != "" { if ($0 ~ /[ ,]o=Debian(,|$)/) print uri " " suite " " comp; uri = "" }
  ' | sort -u | awk '{ print "deb-src " $1 " " $2 " " $3 }'
}
wanted_sources="$(derive_sources)"
[ -n "$wanted_sources" ] || die "no Debian archive among the configured apt sources"
refresh=0
if [ ! -f "$apt_dir/sources.list" ] || [ "$(cat "$apt_dir/sources.list")" != "$wanted_sources" ]; then
  printf '%s\n' "$wanted_sources" >"$apt_dir/sources.list"
  refresh=1
elif [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -print -quit)" ]; then
  refresh=1
elif [ -n "$(find "$apt_dir/stamp" -mmin "+$(( ${SWIPEHOST_WIN_DEPS_REFRESH_HOURS:-24} * 60 ))" 2>/dev/null)" ] ||
     [ ! -f "$apt_dir/stamp" ]; then
  refresh=1
fi
if [ "$refresh" = 1 ]; then
  say "refreshing the Debian source indices"
  if apt-get "${apt_opts[@]}" update >&2; then
    touch "$apt_dir/stamp"
  elif [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -print -quit)" ]; then
    die "cannot read the Debian source indices"
  else
    say "the source indices could not be refreshed; using the last ones"
  fi
fi

# The version apt would fetch: the .dsc it names.
source_version() {
  local dsc
  dsc="$(apt-get "${apt_opts[@]}" source --print-uris "$1" 2>/dev/null | awk '{ print $2 }' | grep '\.dsc$' | head -n1)"
  [ -n "$dsc" ] || die "apt knows no source package $1"
  dsc="${dsc%.dsc}"
  echo "${dsc#"$1"_}"
}
openssl_version="$(source_version openssl)"
qrencode_version="$(source_version qrencode)"

key="$(
  {
    echo "openssl $openssl_version ${openssl_options[*]}"
    echo "qrencode $qrencode_version ${qrencode_options[*]}"
    "$cc" --version | head -n1
    cmake --version | head -n1
    cat "${BASH_SOURCE[0]}" "$top/cmake/mingw-w64-x86_64.cmake"
  } | sha256sum | cut -c1-16
)"
prefix="$cache/$key"
if [ -f "$prefix/complete" ]; then
  echo "$prefix"
  exit 0
fi

say "building OpenSSL $openssl_version and libqrencode $qrencode_version for $triple in $prefix"
work="$(mktemp -d "$cache/work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"

# Fetches and unpacks one source package into $work/<name>/ and echoes that folder.
# apt verifies every file it fetches against the signed indices; the exit code of apt-get
# source is not the judge (it can fail after the upstream tarball was fetched and checked
# when the packaging files are missing), the tarball is.
unpack() {
  local name="$1" version="$2" upstream="${2%-*}" tree="$work/$1"
  upstream="${upstream#*:}"
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$name=$version" >&2) || true
  local dsc="$work/${name}_${version#*:}.dsc"
  if [ -f "$dsc" ] && (cd "$work" && dpkg-source -x "$dsc" "$tree" >&2); then
    echo "$tree"
    return
  fi
  local orig
  orig="$(find "$work" -maxdepth 1 -name "${name}_${upstream}.orig.tar.*" ! -name '*.asc' -print -quit)"
  [ -n "$orig" ] || die "the source of $name $version could not be fetched"
  say "unpacking the upstream tarball of $name alone"
  mkdir -p "$tree"
  tar -xf "$orig" -C "$tree" --strip-components=1
  echo "$tree"
}

openssl_tree="$(unpack openssl "$openssl_version")"
(
  cd "$openssl_tree"
  ./Configure "${openssl_options[@]}" --prefix="$prefix" --libdir=lib \
    CC="$cc" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres" >&2
  make -j"$jobs" build_libs >&2
  make install_dev >&2
)

qrencode_tree="$(unpack qrencode "$qrencode_version")"
cmake -S "$qrencode_tree" -B "$work/qrencode-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${qrencode_options[@]}" >&2
cmake --build "$work/qrencode-build" -j "$jobs" >&2
cmake --install "$work/qrencode-build" >&2

for lib in libssl.a libcrypto.a libqrencode.a; do
  [ -f "$prefix/lib/$lib" ] || die "$lib was not built"
done
printf 'openssl %s\nqrencode %s\n' "$openssl_version" "$qrencode_version" >"$prefix/versions"
touch "$prefix/complete"
echo "$prefix"
