#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps.txt (and, with --test, those in
# scripts/deps-test.txt) that are missing, and with --test the browser driver's npm
# packages (tests/e2e/browser, from its package-lock.json). Quick when everything is
# there: it asks dpkg first and runs apt-get only for what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
lists=("$here/deps.txt")
if [ "${1:-}" = "--test" ]; then lists+=("$here/deps-test.txt"); fi
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | sed 's/\s*#.*//' | awk 'NF' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Debian's nodejs comes without npm; other builds of nodejs bring their own.
if [ "${1:-}" = "--test" ] && ! command -v npm >/dev/null; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "${1:-}" = "--test" ]; then
  browser="$here/../tests/e2e/browser"
  # Installed again only when the lock file changed since the last install.
  stamp="$browser/node_modules/.installed-from-lock"
  if ! cmp -s "$browser/package-lock.json" "$stamp" 2>/dev/null; then
    echo "installing the browser driver's npm packages"
    (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$browser/package-lock.json" "$stamp"
  fi
fi
