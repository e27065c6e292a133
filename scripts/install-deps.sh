#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, skipping what is there.
# usage: install-deps.sh [build|test]
set -euo pipefail
what=${1:-build}
build_pkgs=(build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-websockets-dev qt6-base-dev-tools
  portaudio19-dev libasound2-dev libxcb1-dev nlohmann-json3-dev libboost-dev libqrencode-dev qtkeychain-qt6-dev liblo-dev
  libasound2-plugins fonts-dejavu-core fonts-noto-color-emoji fonts-noto-cjk)
test_pkgs=(libx11-dev bc desktop-file-utils curl pulseaudio pulseaudio-utils alsa-utils espeak-ng sox
  xvfb xauth x11-utils x11-apps xdotool imagemagick
  chromium chromium-driver wrk nginx clang clang-format libclang-rt-14-dev zbar-tools python3-srt
  liblo-tools python3-websocket dbus gnome-keyring libsecret-tools at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0 strace python3-xlib
  obs-studio ffmpeg)
pkgs=("${build_pkgs[@]}")
[ "$what" = test ] && pkgs+=("${test_pkgs[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm may come from elsewhere than Debian (and Debian's npm conflicts with such a
# nodejs): install them only when the commands are missing.
if [ "$what" = test ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
