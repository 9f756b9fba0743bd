#!/usr/bin/env bash
# Takes away what scripts/setup-test-peers.sh left outside the build trees: the test account,
# its PAM service and its password (and the account of an earlier version of that script).
# The unpacked servers go with the build folders (make clean).
set -uo pipefail
[ "$(id -u)" -eq 0 ] || { echo "remove-test-peers: needs root" >&2; exit 1; }

for user in morlutest morlupeer; do
  getent passwd "$user" >/dev/null || continue
  if pgrep -u "$user" >/dev/null; then
    echo "remove-test-peers: $user still runs processes (a test server?); not removed" >&2
    continue
  fi
  userdel "$user" && echo "Removed the account $user"
done
[ -d /var/lib/morlupeer ] && rmdir /var/lib/morlupeer 2>/dev/null
rm -f /etc/pam.d/morlu-test-peers
rm -rf /var/lib/morlu-test-peers
exit 0
