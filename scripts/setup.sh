#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# apt runs only when something is missing, so repeated calls are quick.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qcoro-qt6-dev qt6-multimedia-dev
  libxkbcommon-dev libvulkan-dev
  qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools qt6-image-formats-plugins
  libspdlog-dev libfmt-dev libyaml-cpp-dev nlohmann-json3-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-noto-color-emoji
  qt6-translations-l10n
  tzdata
  clang-format-14
  xvfb xauth openbox trayer x11-utils xdotool libxcb1-dev
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
