#!/bin/sh
# systemd's own judgement of the units: `systemd-analyze verify` must accept
# them without a word. Skipped (exit 77) where systemd-analyze is missing.
#
# usage: verify_unit.sh <corbastrine.service> [<corbastrine.socket>]
set -eu
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is missing; skipped"
  exit 77
fi
out=$(systemd-analyze verify "$@" 2>&1) || {
  printf 'systemd-analyze verify failed:\n%s\n' "$out" >&2
  exit 1
}
if [ -n "$out" ]; then
  printf 'systemd-analyze verify warns:\n%s\n' "$out" >&2
  exit 1
fi
echo "ok - systemd-analyze verify accepts $*"
