#!/usr/bin/env bash
# Prepares the loopback test servers so that they leave the machine as it was: every server is
# unpacked into the build tree (apt-get download + dpkg-deb -x), never installed, so no package
# starts a system service or enables one. Quick when everything is already in place.
# Usage: scripts/setup-test-peers.sh BUILD_DIR
# A step that cannot be done only prints a warning: the tests that need it skip with a reason.
#
# What stays outside the build tree (root only; scripts/remove-test-peers.sh takes it away):
# - the system account the servers switch to: no login shell, an expired account so that no
#   system service (login, su, the system's sshd) lets it in, and a random password that only
#   root can read, in $PEER_SECRET_DIR;
# - the PAM service $PAM_SERVICE, which admits that account alone and only for the test servers
#   (vsftpd names it in its config; sshd takes its name from the name it is started under).
set -uo pipefail

PEER_USER=morlutest
PEER_SECRET_DIR=/var/lib/morlu-test-peers
PAM_SERVICE=morlu-test-peers
# The account of an earlier version of this script, which had a login shell.
OLD_PEER_USER=morlupeer

BUILD_DIR=${1:?usage: setup-test-peers.sh BUILD_DIR}
PEERS="$BUILD_DIR/peers"
mkdir -p "$PEERS"
PEERS=$(cd "$PEERS" && pwd)
ARCH_LIBS=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)

warn() { echo "setup-test-peers: $*" >&2; }
is_root() { [ "$(id -u)" -eq 0 ]; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

write_if_changed() { # file content
  if [ ! -f "$1" ] || [ "$(cat "$1")" != "$2" ]; then
    printf '%s\n' "$2" >"$1.tmp" && mv "$1.tmp" "$1"
  fi
}

# --- the test account (root only) -----------------------------------------------------------
PEER_PASS=""
if is_root; then
  install -d -m 0700 "$PEER_SECRET_DIR"
  if [ ! -s "$PEER_SECRET_DIR/password" ]; then
    (umask 077 && openssl rand -hex 16 >"$PEER_SECRET_DIR/password.$$" &&
      mv -n "$PEER_SECRET_DIR/password.$$" "$PEER_SECRET_DIR/password"; rm -f "$PEER_SECRET_DIR/password.$$")
  fi
  PEER_PASS=$(cat "$PEER_SECRET_DIR/password")
fi

(umask 077 && write_if_changed "$PEERS/test-user.conf" "user=$PEER_USER
password=$PEER_PASS
pam_service=$PAM_SERVICE")
chmod 0600 "$PEERS/test-user.conf"

setup_user() {
  if ! getent passwd "$PEER_USER" >/dev/null; then
    # Another worktree may create it at the same moment: only the end state matters.
    useradd --system -M -d / -s /usr/sbin/nologin "$PEER_USER" 2>/dev/null ||
      getent passwd "$PEER_USER" >/dev/null || { warn "cannot create user $PEER_USER"; return; }
  fi
  local entry
  entry=$(getent passwd "$PEER_USER")
  [ "$(echo "$entry" | cut -d: -f7)" = /usr/sbin/nologin ] || usermod -s /usr/sbin/nologin "$PEER_USER"
  # Expired since 2 January 1970: the account stage of every PAM service but ours refuses it.
  [ "$(getent shadow "$PEER_USER" | cut -d: -f8)" = 1 ] || usermod -e 1 "$PEER_USER"
  # SHA-512 with 5000 rounds: the default yescrypt costs about 60 ms per log-in.
  local hash salt
  hash=$(getent shadow "$PEER_USER" | cut -d: -f2)
  salt=$(printf '%s' "$hash" | cut -d'$' -f3)
  # shellcheck disable=SC2016 # a literal crypt prefix
  if [ "${hash:0:3}" != '$6$' ] || [ "$(openssl passwd -6 -salt "$salt" "$PEER_PASS")" != "$hash" ]; then
    echo "$PEER_USER:$PEER_PASS" | chpasswd -c SHA512 -s 5000 || warn "cannot set the password of $PEER_USER"
  fi
}

setup_pam() {
  write_if_changed "/etc/pam.d/$PAM_SERVICE" "# Morlu FTP's loopback test servers (scripts/setup-test-peers.sh): the test account alone,
# by password, without the delay after a wrong one. Its account stage passes here only: the
# account is expired for every other service.
auth     requisite pam_succeed_if.so quiet user = $PEER_USER
auth     required  pam_unix.so nodelay
account  requisite pam_succeed_if.so quiet user = $PEER_USER
account  required  pam_permit.so
session  required  pam_permit.so
password required  pam_deny.so"
  chmod 0644 "/etc/pam.d/$PAM_SERVICE"
}

if is_root; then
  setup_user
  setup_pam
  if getent passwd "$OLD_PEER_USER" >/dev/null &&
    [ "$(getent passwd "$OLD_PEER_USER" | cut -d: -f6)" = "/var/lib/$OLD_PEER_USER" ]; then
    warn "the account $OLD_PEER_USER of an earlier version still has a login shell;" \
      "scripts/remove-test-peers.sh removes it"
  fi
else
  warn "not root: no test account; tests that need vsftpd, sshd or pure-ftpd will skip"
fi

# --- servers, unpacked ------------------------------------------------------------------------
# unpack_peer NAME "PACKAGES" BINARIES...: PACKAGES unpacked into $PEERS/NAME, with the shared
# libraries that this machine lacks, until every binary (relative to the root) can start.
# A later peer is one more line at the end.
peer_libdirs() { echo "$1/usr/$ARCH_LIBS:$1/$ARCH_LIBS"; }

peer_ready() { # root binaries...
  local root=$1 bin
  shift
  for bin in "$@"; do
    [ -x "$root/$bin" ] || return 1
    LD_LIBRARY_PATH=$(peer_libdirs "$root") ldd "$root/$bin" 2>/dev/null | grep -q 'not found' && return 1
  done
  return 0
}

peer_download() { # debs packages...
  local debs=$1
  shift
  mkdir -p "$debs"
  local apt=(apt-get -q -o APT::Sandbox::User=root download)
  (cd "$debs" && "${apt[@]}" "$@" >/dev/null 2>&1) && return 0
  # The package lists may be missing or stale on a fresh machine.
  is_root && apt-get update -qq >/dev/null 2>&1
  (cd "$debs" && "${apt[@]}" "$@" >/dev/null)
}

peer_unpack_all() { # root debs
  local deb
  for deb in "$2"/*.deb; do
    [ -e "$deb" ] && dpkg-deb -x "$deb" "$1"
  done
}

unpack_peer() { # name "packages" binaries...
  local name=$1 packages=$2
  shift 2
  local root="$PEERS/$name" debs="$PEERS/debs/$name"
  peer_ready "$root" "$@" && return 0
  echo "Fetching $packages into $root"
  rm -rf "$root" "$debs"
  # shellcheck disable=SC2086 # a list of package names
  if peer_download "$debs" $packages; then
    peer_unpack_all "$root" "$debs"
    if ! peer_ready "$root" "$@"; then
      # The libraries this machine lacks, and the libraries those lack in turn.
      local libs=() queue p
      queue=$packages
      while [ -n "$queue" ]; do
        # shellcheck disable=SC2086
        queue=$(for p in $(apt-cache depends $queue 2>/dev/null | awk '/Depends: lib/ {print $2}' | sort -u); do
          installed "$p" || [[ " ${libs[*]} " == *" $p "* ]] || echo "$p"
        done)
        # shellcheck disable=SC2206
        libs+=($queue)
      done
      [ ${#libs[@]} -gt 0 ] && peer_download "$debs" "${libs[@]}" && peer_unpack_all "$root" "$debs"
    fi
  fi
  peer_ready "$root" "$@" || { warn "$name could not be prepared; tests that need it will skip"; return 1; }
}

# FTP and FTPS (vsftpd conflicts with pure-ftpd as packages: unpacked, both run side by side).
unpack_peer vsftpd "vsftpd" usr/sbin/vsftpd
unpack_peer pure-ftpd "pure-ftpd pure-ftpd-common" usr/sbin/pure-ftpd usr/bin/pure-pw
# SFTP: sshd runs as the test account itself, so it needs neither the sshd account nor /run/sshd.
unpack_peer openssh "openssh-server openssh-client" usr/sbin/sshd usr/bin/ssh-keygen
# The Secret Service of the secret store's tests (installed, it would start in every desktop
# session, with an SSH agent): the tests find it through PATH (tests/CMakeLists.txt).
unpack_peer gnome-keyring "gnome-keyring" usr/bin/gnome-keyring-daemon
# WebDAV over HTTP and HTTPS with Basic and Digest log-in; runs as the test account.
unpack_peer lighttpd "lighttpd lighttpd-mod-webdav lighttpd-mod-openssl" usr/sbin/lighttpd
# WebDAV without a system account (and SFTP): one static program.
unpack_peer rclone "rclone" usr/bin/rclone
# S3: s3rver from the npm registry, checked by libs3's signatures: it signs bucket requests over
# "/bucket" where libs3 signs "/bucket/", and encodes characters libs3 leaves alone. The one-line
# change makes it check the path as sent (a wrong secret is still refused).
# A second change lets deletes side by side in one folder tidy up its empty folders without
# failing each other (s3rver answers InternalError when one removes a folder the other reads).
S3RVER_TIDY_MARK="// empty folders another delete removed first"
patch_s3rver_tidy() { # filesystem.js
  node -e '
    const fs = require("fs"); const file = process.argv[1]; const mark = process.argv[2];
    let text = fs.readFileSync(file, "utf8");
    if (text.includes(mark)) process.exit(0);
    const loop = /(\n    while \(\n      parts\.length &&\n      !fs\.readdirSync\(path\.join\(bucketPath, \.\.\.parts\)\)\.length\n    \) \{\n      await fs\.rmdir\(path\.join\(bucketPath, \.\.\.parts\)\);\n      parts\.pop\(\);\n    \})/;
    if (!loop.test(text)) process.exit(1);
    text = text.replace(loop, "\n    try {$1\n    } catch (err) { " + mark + "\n      if (err.code !== \"ENOENT\" && err.code !== \"ENOTEMPTY\") throw err;\n    }");
    fs.writeFileSync(file, text);
  ' "$1" "$S3RVER_TIDY_MARK"
}

setup_s3rver() {
  local dir="$PEERS/s3rver"
  local auth="$dir/node_modules/s3rver/lib/middleware/authentication.js"
  local store="$dir/node_modules/s3rver/lib/stores/filesystem.js"
  local patch="    if (!ctx.state.vhost) canonicalizedResource = ctx.originalUrl.split('?')[0];"
  if [ -f "$dir/node_modules/s3rver/bin/s3rver.js" ] && grep -qF "$patch" "$auth" 2>/dev/null; then
    grep -qF "$S3RVER_TIDY_MARK" "$store" 2>/dev/null || patch_s3rver_tidy "$store" ||
      warn "s3rver's folder tidying could not be patched; deletes side by side may fail"
    return 0
  fi
  command -v npm >/dev/null 2>&1 || { warn "npm is missing; the S3 tests will skip"; return 1; }
  echo "Fetching s3rver into $dir"
  rm -rf "$dir" && mkdir -p "$dir" &&
    (cd "$dir" && npm install --no-audit --no-fund --silent s3rver@3.7.1 >/dev/null 2>&1) ||
    { warn "s3rver could not be installed; the S3 tests will skip"; rm -rf "$dir"; return 1; }
  sed -i "/^      \.join('\/');\$/a\\$patch" "$auth"
  grep -qF "$patch" "$auth" || { warn "s3rver could not be patched; the S3 tests will skip"; rm -rf "$dir"; return 1; }
  patch_s3rver_tidy "$store" || warn "s3rver's folder tidying could not be patched; deletes side by side may fail"
}
setup_s3rver
exit 0
