#!/usr/bin/env bash
# Prepares what the loopback test servers need: a system account for the servers that log in
# through PAM, and pure-ftpd unpacked into the build tree (it conflicts with the installed
# vsftpd, so it is never installed). Quick when everything is already in place.
# Usage: scripts/setup-test-peers.sh BUILD_DIR
# A step that cannot be done only prints a warning: the tests that need it skip with a reason.
set -uo pipefail

# Test-only account. Its password is made at random once per machine and kept where only
# root can read it, so the account never has a known password; the tests read both from
# $PEERS/test-user.conf (mode 0600), written below.
PEER_USER=morlupeer
PEER_SECRET_DIR=/var/lib/morlu-test-peers
# Servers change into the account's home before they change into the folder a test gives them.
PEER_HOME=/var/lib/morlupeer

BUILD_DIR=${1:?usage: setup-test-peers.sh BUILD_DIR}
PEERS="$BUILD_DIR/peers"
mkdir -p "$PEERS"
PEERS=$(cd "$PEERS" && pwd)

warn() { echo "setup-test-peers: $*" >&2; }

write_if_changed() { # file content
  if [ ! -f "$1" ] || [ "$(cat "$1")" != "$2" ]; then
    printf '%s\n' "$2" >"$1.tmp" && mv "$1.tmp" "$1"
  fi
}

PEER_PASS=""
if [ "$(id -u)" -eq 0 ]; then
  install -d -m 0700 "$PEER_SECRET_DIR"
  if [ ! -s "$PEER_SECRET_DIR/password" ]; then
    (umask 077 && openssl rand -hex 16 >"$PEER_SECRET_DIR/password.$$" &&
      mv -n "$PEER_SECRET_DIR/password.$$" "$PEER_SECRET_DIR/password"; rm -f "$PEER_SECRET_DIR/password.$$")
  fi
  PEER_PASS=$(cat "$PEER_SECRET_DIR/password")
fi

(umask 077 && write_if_changed "$PEERS/test-user.conf" "user=$PEER_USER
password=$PEER_PASS")
chmod 0600 "$PEERS/test-user.conf"

# --- the system account (root only) ---------------------------------------------------------
setup_user() {
  if ! getent passwd "$PEER_USER" >/dev/null; then
    # Another worktree may create it at the same moment: only the end state matters.
    useradd -M -d "$PEER_HOME" -s /bin/bash "$PEER_USER" 2>/dev/null ||
      getent passwd "$PEER_USER" >/dev/null || { warn "cannot create user $PEER_USER"; return; }
  fi
  [ -d "$PEER_HOME" ] || install -d -m 0755 "$PEER_HOME"
  [ "$(getent passwd "$PEER_USER" | cut -d: -f6)" = "$PEER_HOME" ] || usermod -d "$PEER_HOME" "$PEER_USER"
  [ "$(getent passwd "$PEER_USER" | cut -d: -f7)" = /bin/bash ] || usermod -s /bin/bash "$PEER_USER"
  grep -qx /bin/bash /etc/shells || echo /bin/bash >>/etc/shells
  if [ -f /etc/ftpusers ] && grep -qx "$PEER_USER" /etc/ftpusers; then
    sed -i "/^${PEER_USER}\$/d" /etc/ftpusers
  fi
  # SHA-512 with 5000 rounds: the default yescrypt costs about 60 ms per log-in.
  local hash salt
  hash=$(getent shadow "$PEER_USER" | cut -d: -f2)
  salt=$(printf '%s' "$hash" | cut -d'$' -f3)
  # shellcheck disable=SC2016 # a literal crypt prefix
  if [ "${hash:0:3}" != '$6$' ] || [ "$(openssl passwd -6 -salt "$salt" "$PEER_PASS")" != "$hash" ]; then
    echo "$PEER_USER:$PEER_PASS" | chpasswd -c SHA512 -s 5000 || warn "cannot set the password of $PEER_USER"
  fi
}

if [ "$(id -u)" -eq 0 ]; then
  setup_user
else
  warn "not root: no test account; tests that need vsftpd or pure-ftpd will skip"
fi

# --- pure-ftpd, unpacked -------------------------------------------------------------------
PURE_ROOT="$PEERS/pure-ftpd"
PURE_DEBS="$PEERS/debs"
LIBDIRS="$PURE_ROOT/usr/lib/x86_64-linux-gnu:$PURE_ROOT/lib/x86_64-linux-gnu"

pure_ready() {
  [ -x "$PURE_ROOT/usr/sbin/pure-ftpd" ] && [ -x "$PURE_ROOT/usr/bin/pure-pw" ] || return 1
  ! LD_LIBRARY_PATH="$LIBDIRS" ldd "$PURE_ROOT/usr/sbin/pure-ftpd" "$PURE_ROOT/usr/bin/pure-pw" |
    grep -q 'not found'
}

download() { # packages...
  mkdir -p "$PURE_DEBS"
  local apt=(apt-get -q -o APT::Sandbox::User=root download)
  (cd "$PURE_DEBS" && "${apt[@]}" "$@" >/dev/null 2>&1) && return 0
  # The package lists may be missing or stale on a fresh machine.
  [ "$(id -u)" -eq 0 ] && apt-get update -qq >/dev/null 2>&1
  (cd "$PURE_DEBS" && "${apt[@]}" "$@" >/dev/null)
}

unpack_all() {
  local deb
  for deb in "$PURE_DEBS"/*.deb; do
    [ -e "$deb" ] && dpkg-deb -x "$deb" "$PURE_ROOT"
  done
}

if ! pure_ready; then
  echo "Fetching pure-ftpd into $PURE_ROOT"
  rm -rf "$PURE_ROOT" "$PURE_DEBS"
  if download pure-ftpd pure-ftpd-common; then
    unpack_all
    if ! pure_ready && [ -x "$PURE_ROOT/usr/sbin/pure-ftpd" ]; then
      # Fetch the shared libraries it depends on that this machine lacks.
      libs=()
      for p in $(apt-cache depends pure-ftpd 2>/dev/null | awk '/Depends: lib/ {print $2}'); do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || libs+=("$p")
      done
      [ ${#libs[@]} -gt 0 ] && download "${libs[@]}" && unpack_all
    fi
  fi
  pure_ready || warn "pure-ftpd could not be prepared; tests that need it will skip"
fi
exit 0
