#!/usr/bin/env bash
# Installs with apt what building, running and testing Tovask needs.
# Idempotent, and quiet when everything is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev openssl
  qt6-base-dev fonts-dejavu-core
  libgtest-dev libgmock-dev
  nginx-light lighttpd
  clang libclang-rt-14-dev
)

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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
