#!/bin/sh
# Runs a command where the agent's fixed folders and port are its own: a
# private mount namespace with fresh /var/lib and /var/log, a copy-on-write
# /etc, and a private network namespace with only loopback. Needs root;
# without it (or without namespaces) the tests are skipped (exit 77).
set -eu
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net true 2>/dev/null; then
  echo "end-to-end tests need root and mount/network namespaces; skipped"
  exit 77
fi
exec unshare --mount --net --fork sh -euc '
  mount --make-rprivate /
  mount -t tmpfs -o mode=0755 tmpfs /var/lib
  mount -t tmpfs -o mode=0755 tmpfs /var/log
  mkdir /var/lib/.etc-upper /var/lib/.etc-work
  mount -t overlay overlay -o lowerdir=/etc,upperdir=/var/lib/.etc-upper,workdir=/var/lib/.etc-work /etc
  ip link set lo up
  exec "$@"' sh "$@"
