#!/usr/bin/env bash
# The one list of Debian packages the build, tests, benchmarks and fuzzers need.
# Idempotent: checks with dpkg first and calls apt-get only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  clang-14 libclang-rt-14-dev
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev
  libssl-dev
  libicu-dev
  libx11-dev xvfb
  libzip-dev libplist-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libglib2.0-dev dbus-daemon dbus-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
