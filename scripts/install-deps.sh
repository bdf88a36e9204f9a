#!/usr/bin/env bash
# The one list of Debian packages the build, tests, benchmarks and fuzzers need.
# Idempotent: checks with dpkg first and calls apt-get only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git python3
  gsettings-desktop-schemas adwaita-icon-theme
  clang-14 libclang-rt-14-dev lld
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev
  libssl-dev
  libicu-dev
  libx11-dev xvfb x11-xkb-utils libgdk-pixbuf-2.0-dev libturbojpeg0-dev
  libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxcomposite-dev libxrender-dev libyuv-dev libxtst-dev libxi-dev libxcursor-dev libxss-dev libxft-dev
  libpulse-dev pulseaudio pulseaudio-utils libsamplerate0-dev
  libtesseract-dev tesseract-ocr-eng
  libcairo2-dev libpango1.0-dev fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji
  libzip-dev libplist-dev
  zlib1g-dev libopus-dev
  sqlite3 libsqlite3-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  libglib2.0-dev dbus-daemon dbus-bin
  libpam0g-dev libpam-wrapper libnss-wrapper
  libatspi2.0-dev at-spi2-core gir1.2-gtk-3.0 libatk-adaptor python3-gi
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  gstreamer1.0-libav gstreamer1.0-nice
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libnice-dev
  chromium
  zsh
  nodejs
  procps lsof
)

# The build pins Boost 1.81 and g++ 12, which are Debian 12's.
if [ -r /etc/os-release ]; then
  # shellcheck disable=SC1091
  . /etc/os-release
fi
if [ "${ID:-}" != "debian" ] || [ "${VERSION_ID:-}" != "12" ]; then
  echo "install-deps: this is ${PRETTY_NAME:-an unknown system}, not Debian 12; the package names and" >&2
  echo "install-deps: versions below (Boost 1.81, GoogleTest, clang 14) are Debian 12's and may not exist here." >&2
fi

if ! command -v dpkg >/dev/null 2>&1; then
  echo "install-deps: no dpkg here; install these packages by hand: ${packages[*]}" >&2
  exit 1
fi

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
run=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    run=(sudo env DEBIAN_FRONTEND=noninteractive)
  else
    echo "install-deps: not root and no sudo; as root run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -qq
"${run[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
