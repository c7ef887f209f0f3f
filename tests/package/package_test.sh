#!/usr/bin/env bash
# The Debian package on a fresh Debian 12 system: a minbase root made with
# debootstrap (cached, and reused through an overlay so every run starts from
# the same clean root), in which the package is installed with apt, the agent
# is started by hand in a private network namespace and then by systemd in
# the root booted with systemd-nspawn (where it is also reinstalled while it
# runs), upgraded to a later revision, removed and purged. In the booted root
# the shipped logrotate rule rotates the log, and the agent, told by a
# hangup, goes on in a new file.
#
# usage: package_test.sh <package.deb> <later-revision.deb> <cache-dir>
# Needs root; skipped (exit 77) without it. The cache folder keeps the
# Debian root and apt's downloads between runs, and the last run's logs in
# last-run/. The Debian mirror is the host's own (from its apt sources)
# unless CORBASTRINE_DEBIAN_MIRROR and CORBASTRINE_DEBIAN_SECURITY_MIRROR name
# others.

# Format strings of apt and dpkg-query hold ${...} and $(...) of their own.
# shellcheck disable=SC2016
set -euo pipefail

readonly suite=bookworm
readonly account=corbastrine
readonly unit_path=/lib/systemd/system/corbastrine.service
readonly socket_path=/lib/systemd/system/corbastrine.socket
readonly key_path=/etc/velta/corbastrine/control.key
readonly config_path=/etc/velta/corbastrine/config.json
readonly logrotate_path=/etc/logrotate.d/corbastrine
readonly log_path=/var/log/velta-corbastrine/agent.log
readonly agent_folders=(/etc/velta/corbastrine /var/lib/velta/corbastrine /var/log/velta-corbastrine)
readonly control_url=http://127.0.0.1:18181

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
pass() { echo "ok - $*"; }

# --- The cached Debian root --------------------------------------------------

# The host's mirror for a suite, from its apt sources (either format).
host_mirror() {
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Identifier: Packages' 2>/dev/null |
    awk -v suite="$1" '$1 == suite && !found { print $2; found = 1 }'
}

# Made once; a run that is cut short leaves no half-made root behind.
ensure_debian_root() {
  local cache=$1
  [ -d "$cache/root" ] && return 0
  local mirror=${CORBASTRINE_DEBIAN_MIRROR:-$(host_mirror "$suite")}
  local security=${CORBASTRINE_DEBIAN_SECURITY_MIRROR:-$(host_mirror "$suite-security")}
  mirror=${mirror:-http://deb.debian.org/debian/}
  security=${security:-http://deb.debian.org/debian-security/}
  echo "# making a minbase Debian 12 root from $mirror (once; cached in $cache)"
  rm -rf --one-file-system "$cache/root.new"
  mkdir -p "$cache"
  # In a mount namespace of its own, so that nothing debootstrap mounts can
  # outlive it.
  unshare --mount debootstrap --variant=minbase "$suite" "$cache/root.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || fail "debootstrap failed; see $cache/debootstrap.log"
  cat >"$cache/root.new/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
  rm -rf "$cache/root.new/var/cache/apt/archives"/*.deb "$cache/root.new/var/lib/apt/lists"/*
  mv "$cache/root.new" "$cache/root"
}

# --- Inside the test's own mount namespace ------------------------------------

# Runs a command in the Debian root with a clean environment.
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# What dpkg and the maintainer scripts need of /proc and /dev.
mount_api_filesystems() {
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
}

# A fresh copy of the cached root: an overlay whose changes live in $work.
# apt's lists and downloads are shared with later runs.
mount_root() {
  local cache=$1
  mkdir -p "$work/upper" "$work/overlay-work" "$root" \
    "$cache/apt-lists/partial" "$cache/apt-archives/partial"
  mount -t overlay overlay \
    -o "lowerdir=$cache/root,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
  mount_api_filesystems
  mount --bind "$cache/apt-lists" "$root/var/lib/apt/lists"
  mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

apt_install() { in_root apt-get install -y -qq --no-install-recommends "$@" >>"$logs/apt.log" 2>&1 ||
  fail "apt-get install $*; see the end of $logs/apt.log:
$(tail -n 20 "$logs/apt.log")"; }

package_status() { in_root dpkg-query -W -f '${Status} ${Version}' corbastrine 2>/dev/null || true; }
owner() { in_root stat -c %U "$1"; }

# What stat says of a file: inode, owner, group, mode, size, modification
# time. The same line before and after means the file was not replaced,
# rewritten or given away.
file_identity() { in_root stat -c '%i %U %G %a %s %Y' "$1"; }

# Starts the installed agent as the service account in a network namespace
# of its own (so that 127.0.0.1:18181 is free), runs the given command while
# it serves, then stops it.
with_agent() {
  unshare --net "$0" --with-agent "$root" "$logs" "$@" || fail "agent session: $*"
}

agent_session() {
  root=$1 logs=$2
  shift 2
  ip link set lo up
  rm -f "$logs/agent.pipe"
  mkfifo "$logs/agent.pipe"
  # chroot and setpriv exec into one another: $! is the agent itself.
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    setpriv --reuid="$account" --regid="$account" --init-groups /usr/bin/corbastrine \
    >"$logs/agent.pipe" 2>&1 &
  local agent=$!
  local listening=""
  exec 3<"$logs/agent.pipe"
  while IFS= read -r -t 20 -u 3 line; do
    printf '%s\n' "$line" >>"$logs/agent.out"
    case $line in *"Agent listening on 127.0.0.1:18181"*)
      listening=yes
      break
      ;;
    esac
  done
  cat <&3 >>"$logs/agent.out" &
  local drain=$!
  exec 3<&-

  local status=0
  if [ -n "$listening" ]; then
    # In a subshell: a failing check ends it, not this session, which must
    # still stop the agent.
    ("$@") || status=$?
  else
    echo "FAIL: the agent did not start listening; its output:" >&2
    cat "$logs/agent.out" >&2
    status=1
  fi
  kill "$agent" 2>/dev/null || true
  wait "$agent" || true
  wait "$drain" || true
  rm -f "$logs/agent.pipe"
  return "$status"
}

# One request to the control API; the body goes to $logs/reply. It logs its
# listening line just before it binds, hence the retries on a refused
# connection.
request() {
  local method=$1 path=$2 body=${3:-}
  local code
  code=$(curl -sS -o "$logs/reply" -w '%{http_code}' --max-time 10 \
    --retry 5 --retry-connrefused -X "$method" ${body:+--data "$body"} "$control_url$path") ||
    fail "$method $path: no reply"
  [ "$code" = 200 ] || fail "$method $path: HTTP $code: $(cat "$logs/reply")"
}

reply_has() { grep -Eq "$1" "$logs/reply" || fail "reply lacks $1: $(cat "$logs/reply")"; }

# The seeded settings are readable by the agent, and it can replace them in
# its folder (write a temporary file, rename it over the old one).
check_first_start() {
  request GET /status
  reply_has '"config": \{'
  reply_has '"running": true'
  request POST /config '{"node_id": "rig-7", "token": "tok-7"}'
  request GET /status
  reply_has '"node_id": "rig-7"'
}

check_node_id() {
  request GET /status
  reply_has "\"node_id\": \"$1\""
}

# corbastrine-ctl as installed, from a process of `who` (root, or an account
# name): its exit status, with its output in $logs/ctl.out and ctl.err.
ctl_as() {
  local who=$1
  shift
  local status=0
  if [ "$who" = root ]; then
    in_root /usr/bin/corbastrine-ctl "$@" >"$logs/ctl.out" 2>"$logs/ctl.err" </dev/null || status=$?
  else
    in_root setpriv --reuid="$who" --regid="$who" --init-groups /usr/bin/corbastrine-ctl "$@" \
      >"$logs/ctl.out" 2>"$logs/ctl.err" </dev/null || status=$?
  fi
  echo "$status"
}

# The same, failing the test unless it exits 0.
ctl_ok() {
  local status
  status=$(ctl_as "$@")
  [ "$status" = 0 ] || fail "corbastrine-ctl as $* exited $status: $(cat "$logs/ctl.err")"
}

ctl_has() { grep -Eq "$2" "$logs/ctl.$1" || fail "corbastrine-ctl's $1 lacks $2: $(cat "$logs/ctl.$1")"; }

# The installed command line: a member of the agent's group and a stranger
# both read its status; the stranger's change is refused with the hint and
# changes nothing; root enrols the node from a token file.
check_ctl() {
  local status
  ctl_ok corbop status
  ctl_has out '^node id: +rig-7$'
  ctl_has out '^local page: +http://localhost:18181/ui$'
  ctl_ok stranger status
  ctl_has out '^polling: +yes$'
  local before
  before=$(cat "$root$config_path")
  status=$(ctl_as stranger set --payout-address stolen)
  [ "$status" = 1 ] || fail "ctl set as a stranger: exit $status"
  ctl_has err "only the machine's operator may change the node: .* $key_path can be read"
  [ "$(cat "$root$config_path")" = "$before" ] || fail "a stranger's ctl set changed the settings"
  ctl_ok corbop start

  in_root sh -c 'umask 077 && echo tok-ctl >/root/node.token'
  ctl_ok root set --node-id rig-ctl --token-file /root/node.token
  grep -q '"token": "tok-ctl"' "$root$config_path" || fail "root's ctl set did not save the token"
  ctl_ok root status
  ctl_has out '^node id: +rig-ctl$'
  ! grep -q tok-ctl "$logs/ctl.out" "$logs/ctl.err" || fail "ctl status showed the token"
  in_root rm /root/node.token
  # Back as the checks that follow expect it.
  ctl_ok root set --node-id rig-7
}

# The root booted with systemd-nspawn: systemd starts the enabled unit with
# all its confinement, and a probe unit talks to the agent and powers the
# container off. Results land in $logs/probe.
boot_with_probe() {
  mkdir -p "$logs/probe"
  cat >"$logs/probe/probe.sh" <<'EOF'
#!/bin/bash
exec >/probe/probe.log 2>&1
# http METHOD PATH BODY [HEADER-LINE]; to [::1] with HOST=::1
http() {
  exec 3<>"/dev/tcp/${HOST:-127.0.0.1}/18181" || return 1
  printf '%s %s HTTP/1.0\r\nHost: localhost\r\n%sContent-Length: %d\r\n\r\n%s' \
    "$1" "$2" "${4:+$4$'\r\n'}" "${#3}" "$3" >&3
  cat <&3
  exec 3<&-
}
# The same from a process of another account (its name).
http_as() {
  local who=$1
  shift
  setpriv --reuid="$who" --regid="$who" --init-groups bash -c "$(declare -f http); http \"\$@\"" _ "$@"
}
# Tries to listen on the control port as another account (nobody), plainly
# and with SO_REUSEPORT: "bound" when either works, else "refused".
take_port() {
  setpriv --reuid=65534 --regid=65534 --clear-groups perl -MIO::Socket::INET -e '
    for my $reuse (0, 1) {
      my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 18181, Listen => 1,
                                    ReuseAddr => 1, ReusePort => $reuse);
      if ($s) { print "bound\n"; exit 0 }
    }
    print "refused\n"'
}
# The probe starts once the unit has started, which is when the agent said it
# was ready: its port must accept at once. (When it does not, later checks
# still get their chance after a short wait, 10 s at most.)
if (exec 3<>/dev/tcp/127.0.0.1/18181) 2>/dev/null; then
  echo serving >/probe/ready
else
  echo "not serving: $(systemctl show -p ActiveState -p SubState corbastrine | tr '\n' ' ')" >/probe/ready
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/18181) 2>/dev/null && break
    sleep 0.1
  done
fi
systemctl show -p ActiveState -p NRestarts corbastrine >/probe/unit
systemctl show -p ActiveState corbastrine.socket >/probe/socket
systemctl show -p ActiveState -p ExecMainStatus sandbox-check >/probe/sandbox
http GET /status "" >/probe/status
# The socket unit holds the IPv6 loopback as well.
HOST=::1 http GET /status "" >/probe/status6
http POST /config '{"node_id": "rig-8"}' >/probe/config-reply

# Who may change it, judged by the confined agent from the kernel's table of
# connections and the account databases: a member of its group may, a
# stranger may read, and change only with the key.
key=$(cat /etc/velta/corbastrine/control.key)
{
  echo "member-start: $(http_as corbop POST /start "" | head -n 1)"
  echo "stranger-status: $(http_as stranger GET /status "" | head -n 1)"
  echo "stranger-stop: $(http_as stranger POST /stop "" | head -n 1)"
  echo "stranger-stop-with-key: $(http_as stranger POST /stop "" "Authorization: Bearer $key" | head -n 1)"
  echo "root-start: $(http POST /start "" | head -n 1)"
} >/probe/access

# The caps, as systemd holds them and, where the container has the
# controllers, as the kernel applies them.
systemctl show -p MemoryHigh -p MemoryMax -p TasksMax -p WatchdogUSec corbastrine >/probe/limits
cgroup=/sys/fs/cgroup/system.slice/corbastrine.service
for f in memory.high memory.max pids.max; do
  [ -r "$cgroup/$f" ] && echo "$f=$(cat "$cgroup/$f")"
done >/probe/cgroup

# The watchdog, at 4 s in this boot: an agent that pings stays up through
# several timeouts; one that hangs (stopped by a signal) is ended and
# started anew. Time must pass for either to show.
unit_value() { systemctl show -p "$1" --value corbastrine; }

# The shipped rotation rule, forced twice: each time logrotate moves the log
# away (compressing the one before), sends the hangup, and the agent's next
# line, the reopening, lands in a new file at the log's path. The same
# process serves throughout.
log=/var/log/velta-corbastrine/agent.log
rotate() {
  logrotate -f /etc/logrotate.d/corbastrine >>/probe/logrotate.out 2>&1 || echo "logrotate-$1=failed $?"
  # tail -F follows the path (the new file, whenever the agent writes it).
  if grep -q -m1 'agent log reopened' < <(timeout 10 tail -n +1 -F "$log" 2>/dev/null); then
    echo "reopened-$1=yes"
  else
    echo "reopened-$1=no"
  fi
}
{
  pid=$(unit_value MainPID)
  rotate 1
  rotate 2
  [ "$(unit_value MainPID)" = "$pid" ] && echo same-process=yes
  echo "new=$(grep -c 'agent log reopened' "$log")"
  echo "first=$(grep -c 'agent log reopened' "$log.1")"
  echo "oldest=$(zcat "$log.2.gz" | grep -c 'agent log reopened')"
  echo "oldest-listening=$(zcat "$log.2.gz" | grep -c 'Agent listening')"
  echo "owner=$(stat -c %U:%G "$log.2.gz")"
  ls -ln /var/log/velta-corbastrine
} >/probe/rotation 2>&1

pid=$(unit_value MainPID)
restarts=$(unit_value NRestarts)
sleep 10
if [ "$(unit_value MainPID)" = "$pid" ] && [ "$(unit_value NRestarts)" = "$restarts" ]; then
  echo kept=yes
else
  echo "kept=no: pid $pid -> $(unit_value MainPID), restarts $restarts -> $(unit_value NRestarts)"
fi >/probe/watchdog
if [ -n "$pid" ] && [ "$pid" != 0 ]; then
  kill -STOP "$pid"
  new=$pid
  for _ in $(seq 120); do
    sleep 0.5
    new=$(unit_value MainPID)
    [ "$new" != 0 ] && [ "$new" != "$pid" ] && [ "$(unit_value ActiveState)" = active ] && break
  done
  if [ "$new" != 0 ] && [ "$new" != "$pid" ]; then
    echo "restarted=yes ($pid -> $new)"
  else
    echo "restarted=no: $(systemctl show -p MainPID -p ActiveState -p SubState -p Result corbastrine | tr '\n' ' ')"
  fi >>/probe/watchdog
  http GET /status "" >/probe/status-after-restart
fi

# The port stays the agent's: killed, the agent is restarted 5 s later, and
# meanwhile corbastrine.socket still holds the port, so another account
# cannot take it; then the new agent answers.
unit_active_again() {
  local old=$1 new
  for _ in $(seq 150); do
    new=$(unit_value MainPID)
    [ "$new" != 0 ] && [ "$new" != "$old" ] && [ "$(unit_value ActiveState)" = active ] && return 0
    sleep 0.1
  done
  return 1
}
pid=$(unit_value MainPID)
kill -9 "$pid"
for _ in $(seq 50); do
  [ "$(unit_value SubState)" = auto-restart ] && break
  sleep 0.1
done
{
  echo "while-restarting: $(unit_value SubState) $(take_port)"
  unit_active_again "$pid" && echo "restarted=yes" || echo "restarted=no"
} >/probe/port-after-kill
http GET /status "" >/probe/status-after-kill

# The same through an upgrade of the running service (the package installed
# again over itself: prerm upgrade, postinst configure with the old version),
# with another account trying to take the port the whole time.
pid=$(unit_value MainPID)
rm -f /probe/upgraded
(while [ ! -e /probe/upgraded ]; do take_port; done) >/probe/port-during-upgrade &
taker=$!
dpkg -i /probe/corbastrine.deb >/probe/upgrade.log 2>&1
echo "dpkg=$?" >>/probe/upgrade.log
touch /probe/upgraded
wait "$taker"
unit_active_again "$pid" && echo "upgraded-restart=yes" >>/probe/upgrade.log
systemctl show -p ActiveState corbastrine.socket >>/probe/upgrade.log
http GET /status "" >/probe/status-after-upgrade
# With the service stopped, the rule rotates quietly and sends nothing.
systemctl stop corbastrine
logrotate -f /etc/logrotate.d/corbastrine >/probe/logrotate-stopped 2>&1
echo "status=$?" >>/probe/logrotate-stopped
journalctl -u corbastrine --no-pager
EOF
  # logrotate's own daily timer stays out of the way of the probe's rotations.
  ln -s /dev/null "$root/etc/systemd/system/logrotate.timer"
  # The watchdog short enough for the probe to see it act, and a start that
  # never says it is ready ends within the boot's time.
  mkdir -p "$root/etc/systemd/system/corbastrine.service.d"
  printf '[Service]\nWatchdogSec=4s\nTimeoutStartSec=30s\n' \
    >"$root/etc/systemd/system/corbastrine.service.d/package-test.conf"
  # The unit's own confinement around /bin/true: where even that cannot
  # start, this machine cannot give a container what the confinement needs,
  # and the confined service is not judged here.
  sed -e 's|^Description=.*|Description=Package test: the agent unit confinement around true|' \
    -e 's|^ExecStart=.*|ExecStart=/bin/true|' -e 's|^Type=.*|Type=oneshot\nRemainAfterExit=yes|' \
    -e '/^Restart/d' -e '/^NotifyAccess=/d' -e '/^WatchdogSec=/d' -e '/^\[Install\]/,$d' \
    "$root$unit_path" \
    >"$root/etc/systemd/system/sandbox-check.service"
  # Wants rather than Requires: the probe runs, and powers the container off,
  # whether or not the agent started.
  cat >"$root/etc/systemd/system/package-probe.service" <<'EOF'
[Unit]
Description=Package test probe
Wants=corbastrine.service sandbox-check.service
After=corbastrine.service sandbox-check.service

[Service]
Type=oneshot
ExecStart=/bin/bash /probe/probe.sh
ExecStopPost=/bin/systemctl poweroff --no-block
EOF
  ln -s /etc/systemd/system/package-probe.service \
    "$root/etc/systemd/system/multi-user.target.wants/package-probe.service"
  # A member of the agent's group and a stranger outside every group, and
  # the package to install again while the service runs.
  in_root sh -c 'getent passwd corbop >/dev/null || useradd --system --no-create-home -G corbastrine corbop
    getent passwd stranger >/dev/null || useradd --system --no-create-home stranger'
  cp "$deb" "$logs/probe/corbastrine.deb"
  # nspawn brings its own /proc and /dev, and keeps per-machine state under
  # /run: a tmpfs of this namespace keeps that off the host.
  umount -R "$root/dev" "$root/proc"
  mount -t tmpfs tmpfs /run
  timeout -k 10 180 systemd-nspawn -D "$root" -M corbastrine-package-test -b -q \
    --register=no --keep-unit --private-network --console=read-only \
    --bind="$logs/probe:/probe" >"$logs/boot.log" 2>&1 ||
    fail "booting the root failed; see $logs/boot.log: $(tail -n 20 "$logs/boot.log")"
  umount /run
  rm -r "$root/etc/systemd/system/multi-user.target.wants/package-probe.service" \
    "$root/etc/systemd/system/package-probe.service" \
    "$root/etc/systemd/system/logrotate.timer" \
    "$root/etc/systemd/system/sandbox-check.service" \
    "$root/etc/systemd/system/corbastrine.service.d"
  mount_api_filesystems
}

probe_has() {
  grep -Eq "$2" "$logs/probe/$1" ||
    fail "probe $1 lacks $2: $(cat "$logs/probe/$1" 2>/dev/null); log: $(cat "$logs/probe/probe.log")"
}

run_test() {
  local deb=$1 later_deb=$2 cache=$3
  work=$(mktemp -d /tmp/corbastrine-package-test.XXXXXX)
  root=$work/root
  logs=$cache/last-run
  rm -rf "$logs"
  mkdir -p "$logs"
  mount_root "$cache"
  cp "$deb" "$later_deb" "$root/tmp/"
  local deb_in_root=/tmp/${deb##*/} later_in_root=/tmp/${later_deb##*/}

  # Install: dependencies come from the archive.
  in_root apt-get update -qq >>"$logs/apt.log" 2>&1 || fail "apt-get update; see $logs/apt.log"
  apt_install "$deb_in_root"
  [[ $(package_status) == "install ok installed "* ]] || fail "not installed: $(package_status)"
  grep -qx "$unit_path" <<<"$(in_root dpkg -L corbastrine)" || fail "the unit is not in $unit_path"
  grep -qx "$socket_path" <<<"$(in_root dpkg -L corbastrine)" || fail "the socket is not in $socket_path"
  for doc in monitoring.md corbastrine.rules.yml; do
    grep -qx "/usr/share/doc/corbastrine/$doc" <<<"$(in_root dpkg -L corbastrine)" ||
      fail "$doc is not in /usr/share/doc/corbastrine"
  done
  for f in /usr/bin/corbastrine /usr/bin/corbastrine-ctl /usr/share/man/man8/corbastrine.8 \
    /usr/share/man/man1/corbastrine-ctl.1; do
    grep -qx "$f" <<<"$(in_root dpkg -L corbastrine)" || fail "$f is not in the package"
  done
  local conffiles
  conffiles=$(in_root dpkg-query -W -f '${Conffiles}' corbastrine)
  [[ $conffiles =~ ^[[:space:]]*$logrotate_path\ [0-9a-f]{32}[[:space:]]*$ ]] ||
    fail "the conffiles are not the logrotate rule alone: $conffiles"
  [ -L "$root/etc/systemd/system/multi-user.target.wants/corbastrine.service" ] ||
    fail "the unit was not enabled"
  [ -L "$root/etc/systemd/system/sockets.target.wants/corbastrine.socket" ] ||
    fail "the socket was not enabled"
  in_root getent passwd "$account" >/dev/null || fail "no $account account"
  for d in "${agent_folders[@]}"; do
    [ "$(owner "$d")" = "$account" ] || fail "$d is not owned by $account"
  done
  [ ! -e "$root$config_path" ] || fail "installing the package wrote $config_path"
  pass "installs with its dependencies, enabled, with the agent's folders, its logrotate rule (a conffile), its monitoring notes and no settings file"

  # Debian 12's own systemd judges the unit as installed. Added only now, so
  # that it cannot have supplied anything the package's dependencies missed.
  apt_install systemd
  in_root systemd-analyze verify "$unit_path" "$socket_path" >"$logs/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$logs/verify.log")"
  [ ! -s "$logs/verify.log" ] || fail "systemd-analyze verify warns: $(cat "$logs/verify.log")"
  pass "the installed units pass systemd-analyze verify"

  # First start, as the service account.
  with_agent check_first_start
  [ "$(in_root stat -c '%U %a' "$config_path")" = "$account 600" ] ||
    fail "settings file: $(in_root stat -c '%U %a' "$config_path")"
  grep -q '"node_id": "rig-7"' "$root$config_path" || fail "the settings change was not saved"
  grep -q "Agent listening on 127.0.0.1:18181" "$root$log_path" || fail "nothing logged to $log_path"
  [ "$(owner "$log_path")" = "$account" ] || fail "$log_path is not owned by $account"
  [ "$(in_root stat -c '%U %G %a %s' "$key_path")" = "$account $account 640 65" ] ||
    fail "control key: $(in_root stat -c '%U %G %a %s' "$key_path")"
  pass "starts as $account, seeds its settings (0600) and its control key (0640), answers /status, saves a change, logs"

  # A member of the agent's group and a stranger outside every group.
  in_root sh -c 'getent passwd corbop >/dev/null || useradd --system --no-create-home -G corbastrine corbop
    getent passwd stranger >/dev/null || useradd --system --no-create-home stranger'
  with_agent check_ctl
  pass "/usr/bin/corbastrine-ctl: its group and a stranger read the status, a stranger's change is refused with the hint, root enrols from a token file"

  # The same under systemd, with the unit's confinement, where nspawn can
  # boot the root; logrotate there runs the shipped rule.
  apt_install logrotate
  local booted=no
  if command -v systemd-nspawn >/dev/null; then
    boot_with_probe
    booted=yes
  fi
  if [ "$booted" = no ]; then
    echo "# systemd-nspawn is missing: the service itself is not started (install systemd-container)"
  elif ! grep -qx 'ActiveState=active' "$logs/probe/sandbox"; then
    echo "# this machine's containers cannot apply the unit's confinement even around" \
      "/bin/true ($(tr '\n' ' ' <"$logs/probe/sandbox")): the confined service is not judged here"
  else
    probe_has unit '^ActiveState=active$'
    probe_has socket '^ActiveState=active$'
    probe_has status '^HTTP/[0-9.]+ 200 '
    probe_has status '"node_id": "rig-7"'
    probe_has status6 '^HTTP/[0-9.]+ 200 '
    probe_has config-reply '"ok": true'
    grep -q '"node_id": "rig-8"' "$root$config_path" || fail "the service did not save a change"
    [ "$(in_root stat -c '%U %a' "$config_path")" = "$account 600" ] ||
      fail "settings file after the service: $(in_root stat -c '%U %a' "$config_path")"
    pass "systemd runs the unit confined: it answers, reads and saves its settings"

    probe_has access '^member-start: HTTP/[0-9.]+ 200 '
    probe_has access '^stranger-status: HTTP/[0-9.]+ 200 '
    probe_has access '^stranger-stop: HTTP/[0-9.]+ 403 '
    probe_has access '^stranger-stop-with-key: HTTP/[0-9.]+ 200 '
    probe_has access '^root-start: HTTP/[0-9.]+ 200 '
    probe_has probe.log 'refused POST /stop from uid [0-9]+ \(stranger\)'
    pass "confined, it tells who calls: its group and root change it, a stranger only reads unless it sends the key"

    probe_has limits '^MemoryHigh=100663296$'
    probe_has limits '^MemoryMax=134217728$'
    probe_has limits '^TasksMax=64$'
    probe_has limits '^WatchdogUSec=4s$'
    if [ -s "$logs/probe/cgroup" ]; then
      probe_has cgroup '^memory.high=100663296$'
      probe_has cgroup '^memory.max=134217728$'
      probe_has cgroup '^pids.max=64$'
      pass "the kernel caps the service at 96M (high), 128M (max) and 64 tasks"
    else
      echo "# the container has no memory or pids controller: the caps are checked as systemd holds them"
    fi
    probe_has ready '^serving$'
    probe_has watchdog '^kept=yes$'
    probe_has watchdog '^restarted=yes'
    probe_has status-after-restart '^HTTP/[0-9.]+ 200 '
    probe_has probe.log 'Watchdog timeout'
    pass "ready once serving; pings keep it up; the watchdog restarts a hung agent"

    probe_has rotation '^reopened-1=yes$'
    probe_has rotation '^reopened-2=yes$'
    probe_has rotation '^same-process=yes$'
    probe_has rotation '^new=1$'
    probe_has rotation '^first=1$'
    probe_has rotation '^oldest=0$'
    probe_has rotation '^oldest-listening=[1-9]'
    probe_has rotation "^owner=$account:$account\$"
    ! grep -q '^logrotate-' "$logs/probe/rotation" || fail "logrotate failed: $(cat "$logs/probe/logrotate.out")"
    probe_has logrotate-stopped '^status=0$'
    [ "$(wc -l <"$logs/probe/logrotate-stopped")" = 1 ] ||
      fail "logrotate with the service stopped said: $(cat "$logs/probe/logrotate-stopped")"
    pass "the shipped logrotate rule rotates the log as $account; a hangup moves the agent to a new file"

    probe_has port-after-kill '^while-restarting: auto-restart refused$'
    probe_has port-after-kill '^restarted=yes$'
    probe_has status-after-kill '^HTTP/[0-9.]+ 200 '
    probe_has upgrade.log '^dpkg=0$'
    probe_has upgrade.log '^upgraded-restart=yes$'
    probe_has upgrade.log '^ActiveState=active$'
    probe_has port-during-upgrade '^refused$'
    ! grep -q bound "$logs/probe/port-during-upgrade" ||
      fail "another account took the port during the upgrade: $(sort "$logs/probe/port-during-upgrade" | uniq -c)"
    probe_has status-after-upgrade '^HTTP/[0-9.]+ 200 '
    pass "the port stays held while the agent restarts after kill -9 and through an upgrade ($(grep -c refused "$logs/probe/port-during-upgrade") tries to take it refused)"
  fi

  # Upgrade over settings an operator edited by hand (a form the agent never
  # writes, so any rewrite would show).
  printf '{ "node_id": "rig-7",\n  "token": "tok-7",\n  "api": { "base_url": "https://jobs.corbastrine.example" } }\n' \
    >"$root$config_path"
  cp "$root$config_path" "$logs/config.before"
  local identity
  identity=$(file_identity "$config_path")
  apt_install "$later_in_root"
  [[ $(package_status) == "install ok installed "*-2 ]] || fail "not upgraded: $(package_status)"
  cmp -s "$logs/config.before" "$root$config_path" || fail "the upgrade changed the settings"
  [ "$(file_identity "$config_path")" = "$identity" ] || fail "the upgrade replaced the settings file"
  [ -L "$root/etc/systemd/system/multi-user.target.wants/corbastrine.service" ] ||
    fail "the upgrade disabled the unit"
  [ -L "$root/etc/systemd/system/sockets.target.wants/corbastrine.socket" ] ||
    fail "the upgrade disabled the socket"
  pass "upgrading leaves the settings file byte for byte as it was"

  in_root apt-get remove -y -qq corbastrine >>"$logs/apt.log" 2>&1 || fail "apt-get remove"
  if [ -e "$root/usr/bin/corbastrine" ] || [ -e "$root/usr/bin/corbastrine-ctl" ] || [ -e "$root$unit_path" ]; then
    fail "remove left the programs"
  fi
  for d in "${agent_folders[@]}"; do [ -d "$root$d" ] || fail "remove deleted $d"; done
  cmp -s "$logs/config.before" "$root$config_path" || fail "remove changed the settings"
  [ -f "$root$logrotate_path" ] || fail "remove deleted the logrotate rule (a conffile)"
  pass "remove keeps the agent's folders, settings and logrotate rule"

  in_root apt-get purge -y -qq corbastrine >>"$logs/apt.log" 2>&1 || fail "apt-get purge"
  for d in "${agent_folders[@]}" /etc/velta /var/lib/velta "$logrotate_path"; do
    [ ! -e "$root$d" ] || fail "purge left $d"
  done
  local state
  read -r _ _ state _ <<<"$(package_status)"
  [ -z "$state" ] || [ "$state" = not-installed ] || fail "still known to dpkg: $(package_status)"
  [ ! -e "$root/etc/systemd/system/multi-user.target.wants/corbastrine.service" ] ||
    fail "purge left the enablement link"
  [ ! -e "$root/etc/systemd/system/sockets.target.wants/corbastrine.socket" ] ||
    fail "purge left the socket's enablement link"
  pass "purge removes the agent's folders"

  # Settings placed before the package came, by configuration management (or
  # left by the agent run as root): a folder and file of root's, handed to
  # the service account as they are, and the node enrolled from its first
  # start.
  mkdir -p "$root/etc/velta/corbastrine"
  printf '{"node_id": "rig-9", "token": "tok-9", "payout_address": "addr-9", "cpu": {"cap": 0.25},\n "api": {"base_url": "https://jobs.corbastrine.example"}}\n' \
    >"$root$config_path"
  chmod 600 "$root$config_path"
  cp "$root$config_path" "$logs/config.before"
  apt_install "$deb_in_root"
  cmp -s "$logs/config.before" "$root$config_path" || fail "installing changed the placed settings"
  [ "$(owner "$config_path")" = "$account" ] || fail "the placed settings were not handed over"
  with_agent check_node_id rig-9
  cmp -s "$logs/config.before" "$root$config_path" || fail "the first start changed the placed settings"
  with_agent check_placed_settings
  pass "settings placed before installing are handed over unchanged and the node runs with them"
}

check_placed_settings() {
  ctl_ok root status
  ctl_has out '^node id: +rig-9$'
  ctl_has out '^payout address: +addr-9$'
  ctl_has out '^CPU share: +0.25$'
  ! grep -q tok-9 "$logs/ctl.out" || fail "ctl status showed the token"
}

# --- Entry -------------------------------------------------------------------

case "${1:-}" in
  --with-agent)
    shift
    agent_session "$@"
    exit
    ;;
  --in-namespace)
    shift
    root="" work="" logs=""
    # The overlay is unmounted first. The kernel may still hold it for a
    # moment after the last agent has been reaped (it then reports it busy):
    # it is detached then, and freed once let go. Should both fail,
    # --one-file-system still keeps rm out of it (and out of the /dev and
    # cache mounts in it).
    trap 'umount -R "$root" 2>/dev/null || umount -l "$root" 2>/dev/null || true
      [ -z "$work" ] || rm -rf --one-file-system "$work"' EXIT
    run_test "$@"
    exit
    ;;
esac

if [ $# -ne 3 ]; then
  echo "usage: $0 <package.deb> <later-revision.deb> <cache-dir>" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net true 2>/dev/null; then
  echo "the package test needs root and mount/network namespaces; skipped"
  exit 77
fi
for tool in debootstrap curl ip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

started=$SECONDS
ensure_debian_root "$3"
unshare --mount --fork "$0" --in-namespace "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
echo "package test passed in $((SECONDS - started)) s"
