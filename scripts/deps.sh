#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Usage: scripts/deps.sh [run|test]
set -euo pipefail
mode="${1:-test}"
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-multimedia-dev qt6-translations-l10n
      libpcre2-dev zlib1g-dev python3 openssl)
if [ "$mode" = test ]; then
  pkgs+=(libgtest-dev libgmock-dev libssl-dev libpng-dev libgif-dev giflib-tools
         python3-cryptography-vectors libbenchmark-dev locales
         tinyproxy dante-server nettle-bin nettle-dev pngcheck curl clang libclang-rt-dev nginx
         gnutls-bin
         xvfb openbox xdotool x11-utils)  # window tests under a real window manager
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
