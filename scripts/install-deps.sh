#!/usr/bin/env bash
# Installs with apt what building, running and testing Tovask needs.
# Idempotent, and quiet when everything is present.
# Usage: scripts/install-deps.sh [--cli]
set -euo pipefail

# --cli: only what the library, tovask-get and their tests need (no Qt).
cli=0
[ "${1:-}" = --cli ] && cli=1

packages=(
  build-essential cmake pkg-config
  libssl-dev openssl zlib1g-dev libnghttp2-dev
  libgtest-dev libgmock-dev
  nginx-light lighttpd apache2 python3 iproute2 tinyproxy python3-h2 wget2
)
if [ "$cli" = 0 ]; then
  packages+=(
    qt6-base-dev fonts-dejavu-core xvfb openbox x11-utils trayer dbus-daemon
    clang libclang-rt-14-dev
    desktop-file-utils appstream man-db lintian dpkg-dev
    chromium chromium-driver python3-selenium firefox-esr
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# The servers the tests start themselves (nginx, lighttpd) are not started as
# system services by their packages: policy-rc.d refuses every start while
# the packages install.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
[ "$own_policy" = 1 ] && $sudo rm -f "$policy"
exit "$status"
