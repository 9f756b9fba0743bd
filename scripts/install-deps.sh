#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all are present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache make
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libssl-dev libssh2-1-dev libs3-dev libsqlite3-dev libcurl4-openssl-dev
  libplist-dev qtkeychain-qt6-dev libsecret-1-0
  # test peers and tools
  openssl curl python3 vsftpd lftp openssh-server
  libsodium23 libcap2  # run-time libraries of pure-ftpd, which scripts/setup-test-peers.sh unpacks
  gnome-keyring dbus dbus-bin libsecret-tools
)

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
