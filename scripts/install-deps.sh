#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and nothing that starts a service:
# the test servers are unpacked into the build tree by scripts/setup-test-peers.sh instead.
# Quick when all are present.
# Usage: scripts/install-deps.sh [fuzz]   (fuzz: also clang with libFuzzer, for make fuzz)
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache make
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  # drags to a file manager speak to the X server (the direct-save protocol)
  libxcb1-dev
  libssl-dev libssh-dev libs3-dev libsqlite3-dev libcurl4-openssl-dev
  libplist-dev libarchive-dev
  # test tools: certificates, the command-line yardsticks (lftp starts no service)
  openssl curl lftp
  # run-time libraries of the unpacked test servers (setup-test-peers.sh fetches others it lacks)
  libsodium23 libcap2 libwrap0 libpam-modules
  # the secret store's tests run their own session bus (no system bus); their keyring daemon is
  # unpacked by setup-test-peers.sh (installed, it would start in every desktop session)
  dbus-daemon dbus-bin
  # interface tests and screenshots: the icon theme and the fonts every machine draws with
  adwaita-icon-theme fonts-dejavu-core
  # trying the program by hand as a user would: a virtual display, a driver of keys and clicks
  # and xwd to take a picture of the screen
  xvfb xdotool x11-apps
  # administrator rights for local items the user may not change: pkexec and its polkit daemon
  pkexec polkitd
)
# The S3 tests' server comes from the npm registry (setup-test-peers.sh); a Node.js package
# that brings its own npm needs no other.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
