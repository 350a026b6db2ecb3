#!/usr/bin/env bash
# Installs what Plenatrix needs to build, run and test, from Debian's packages and npm; skips what is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libfmt-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libzip-dev libarchive-dev zlib1g-dev libisal-dev libgtest-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  ffmpeg yt-dlp fonts-noto-color-emoji
  # The web view plays the editor's preview through GStreamer: demuxers (MP4 also fragmented, WebM,
  # Ogg), MP3, Opus and VP9 from base and good, H.264 and AAC from libav.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # `make package`: dpkg-shlibdeps for the .deb's Depends, the last commit's time, tools/sign-release
  dpkg-dev git openssl
)
test_packages=(python3 chromium xvfb xauth dbus-daemon libxtst-dev webkit2gtk-driver nodejs npm clang libclang-rt-14-dev unzip
  # The window's accessibility test reads its AT-SPI tree: the accessibility bus and pyatspi.
  at-spi2-core python3-pyatspi
  desktop-file-utils appstream groff-base file)

want=("${packages[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${test_packages[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then missing+=("$p"); fi
done
# node and npm may come from outside Debian's packages on some machines
if [ "${1:-}" = "--test" ] && command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
if [ ${#filtered[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

if [ "${1:-}" = "--test" ]; then
  if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/eslint ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
