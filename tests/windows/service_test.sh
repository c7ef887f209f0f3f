#!/usr/bin/env bash
# The Windows service under wine, from the installer on: installs the MSI
# into a fresh wine prefix and checks that the program runs as the service
# (a console program never reaches RUNNING under the service manager: wine
# kills it after 10 s with error 1053), answers /status, seeds its settings on
# the prefix's C: drive, writes its event log lines, keeps the port bound
# while the agent it runs is killed and started again, stops (the holder
# and the agent) within 2 s of a stop control, stops with a service-specific exit code when its port is
# taken, survives a major upgrade with its files kept byte for byte, and
# leaves those files behind when removed. Then the enrolment at install: a
# bad property fails the install with its reason in the log; an install with
# the properties and a verbose log starts a node that polls with them, and
# leaves the token nowhere but the settings file; a repair without
# properties keeps the settings. Along the way: the Start-menu shortcut to
# the agent's page, and corbastrine-ctl with its folder on the system PATH
# when the MSI holds it. Also checks the MSI's tables for what wine does not
# act on (recovery settings, folder permissions, the hidden properties).
#
# Usage (as root; scripts/test-windows runs it):
#   tests/windows/service_test.sh <prefix dir> <msi> <upgrade msi> <corbastrine.exe>
# The upgrade MSI holds a higher version. Everything runs in private mount and
# network namespaces (tests/e2e/in_private_namespace.sh): wine reaches the
# host's root through its Z: drive and binds the host's ports, so the
# machine's own files and port 18181 stay out of reach. Exit 77: skipped
# (not root, or no namespaces).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${CORBASTRINE_SERVICE_TEST_INSIDE:-}" ]; then
  exec env CORBASTRINE_SERVICE_TEST_INSIDE=1 "$here/../e2e/in_private_namespace.sh" "$0" "$@"
fi

prefix=$1
msi=$(realpath "$2")
upgrade_msi=$(realpath "$3")
exe=$(realpath "$4")

failures=0
step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

export WINEDEBUG=-all
export WINEPREFIX=$prefix
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
drive_c=$WINEPREFIX/drive_c
config=$drive_c/etc/velta/corbastrine/config.json
last_job=$drive_c/var/lib/velta/corbastrine/jobs/last_job.txt
log=$drive_c/var/log/velta-corbastrine/agent.log
events=$(mktemp)
console_pid=""
job_service_pid=""
ctl="$drive_c/Program Files/Corbastrine/corbastrine-ctl.exe"
# Whether this MSI carries the command line (the build has its target).
with_ctl=0
if msiinfo export "$msi" File | tr -d '\r' | grep -q '^corbastrine_ctl\.exe'; then with_ctl=1; fi

cleanup() {
  if [ -n "$console_pid" ]; then kill "$console_pid" 2>/dev/null || true; wait "$console_pid" 2>/dev/null || true; fi
  if [ -n "$job_service_pid" ]; then kill "$job_service_pid" 2>/dev/null || true; wait "$job_service_pid" 2>/dev/null || true; fi
  wineserver --kill >/dev/null 2>&1 || true
  rm -f "$events"
}
trap cleanup EXIT

# A fresh prefix; its first server must end before the tests' own starts (two
# at once would answer service queries in turn).
step "fresh wine prefix in $WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
wineserver -w
wineserver --persistent
# Services started from now on inherit the environment and standard error of
# the program that starts wine's service manager: wine's event log writes
# each entry to its "eventlog" debug channel, so the service's entries land
# in $events.
WINEDEBUG=-all,+eventlog wine cmd.exe /c exit </dev/null >/dev/null 2>>"$events"

sc_query() { wine sc query corbastrine 2>/dev/null | tr -d '\r'; }
service_state() { sc_query | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
# Waits up to $2 seconds for the service to be in state $1.
wait_state() {
  local want=$1 limit=$2 i
  for ((i = 0; i < limit * 4; i++)); do
    [ "$(service_state)" = "$want" ] && return 0
    sleep 0.25
  done
  echo "service state: $(service_state) (wanted $want)" >&2
  return 1
}
# The host's process ids of the service's programs in this prefix: the
# holder of the port and the agent it runs.
service_pids() {
  local pid found=1
  for pid in $(pgrep -f 'corbastrine\.exe' || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      [ "$pid" != "$console_pid" ]; then
      echo "$pid"
      found=0
    fi
  done
  return $found
}
# The Windows process id of the agent the holder started last, as it logs it.
agent_winpid() { sed -n 's/.*agent started (process \([0-9]*\)).*/\1/p' "$log" | tail -n 1; }
status_answers() { curl -fs --max-time 5 --retry 20 --retry-connrefused --retry-delay 1 \
  http://127.0.0.1:18181/status | grep -q '"running"'; }
# The system PATH as the installer left it.
system_path() { wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v PATH 2>/dev/null | tr -d '\r'; }
on_path() { system_path | grep -Fqi 'C:\Program Files\Corbastrine'; }
off_path() { ! on_path; }
# The Start-menu shortcut: Windows puts a per-machine install's shortcuts in
# the Start menu of all users, wine in the installing user's own.
shortcut() { find "$drive_c/ProgramData" "$drive_c/users" -path '*/Start Menu/Programs/Corbastrine status.url' 2>/dev/null | head -n 1; }

step "install"
check "msiexec /i exits 0" wine msiexec /i "$(winepath -w "$msi")" /qn
check "the service reaches RUNNING" wait_state RUNNING 30
check "/status answers" status_answers
check "the program is under Program Files" test -f "$drive_c/Program Files/Corbastrine/corbastrine.exe"
check "the settings are seeded on the C: drive" test -s "$config"
check "the log file is on the C: drive" grep -q 'Agent listening on 127.0.0.1:18181' "$log"
check "the event log has the start line" grep -q 'Velta Corbastrine vNext starting' "$events"
check "the event log has the listening line" grep -q 'Agent listening on 127.0.0.1:18181' "$events"
check "the event source is registered" \
  bash -c 'wine reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\corbastrine" /v EventMessageFile 2>/dev/null | tr -d "\r" | grep -qi "Corbastrine\\\\corbastrine.exe"'
check "the Start menu's shortcut opens the agent's page" \
  grep -qx $'URL=http://localhost:18181/ui\r' "$(shortcut)"
check "the alert rules and the monitoring manual are in its doc folder" \
  grep -q 'CorbastrineStopped' "$drive_c/Program Files/Corbastrine/doc/corbastrine.rules.yml"
if [ "$with_ctl" = 1 ]; then
  check "corbastrine-ctl is beside the service" test -f "$ctl"
  check "its folder is on the system PATH" on_path
  # The installed command line against the running service.
  ctl_says() { wine "$ctl" "$@" 2>/dev/null | tr -d '\r'; }
  check "corbastrine-ctl status reads the service" bash -c '[[ "$1" == *"local page"* ]]' _ "$(ctl_says status)"
  # Wine's TCP tables name no owning process, so the command line cannot
  # tell who holds the port and sends no change that carries the key: it
  # exits 3 and the service polls on (docs/command-line.md).
  check "corbastrine-ctl stop sends no key where wine names no owner" bash -c \
    'status=0; err=$(wine "$0" stop 2>&1 >/dev/null) || status=$?; [ "$status" = 3 ] && [[ "$err" == *"does not tell which account holds the port"* ]]' "$ctl"
  check "the service polls on" bash -c 'wine "$0" status 2>/dev/null | tr -d "\r" | grep -Eq "^ *polling[: ]+ *yes"' "$ctl"
  # The support bundle: a .zip the host's unzip accepts, with the service
  # manager's own view of the service.
  bundle=$drive_c/bundle.zip
  rm -f "$bundle"
  check "corbastrine-ctl bundle writes a zip" wine "$ctl" bundle -o 'C:\bundle.zip'
  check "unzip accepts the bundle" unzip -tq "$bundle"
  check "the bundle holds the service's state and how it starts" bash -c \
    'unzip -p "$0" "*/service.txt" | tr -d "\r" | grep -q "^State=running" && unzip -p "$0" "*/service.txt" | grep -q "^StartType=automatic"' "$bundle"
  check "the bundle holds /status" bash -c 'unzip -p "$0" "*/status.json" | grep -q "\"running\":true"' "$bundle"
  check "a second bundle does not replace the first" bash -c \
    'status=0; wine "$0" bundle -o "C:\\bundle.zip" >/dev/null 2>&1 || status=$?; [ "$status" = 2 ]' "$ctl"
else
  echo "(this MSI has no corbastrine-ctl: its checks are left out)"
fi

step "agent killed: the port stays held while it restarts"
first_agent=$(agent_winpid)
check "the holder logged the agent's process" test -n "$first_agent"
# Every 50 ms from the kill until the holder has started the next agent
# (then once more): another program binds the port on either loopback
# address, or fails to. Prints the number of tries and of binds that
# succeeded. A client meanwhile waits in the held socket's queue.
binder() {  # binder <log> <the killed agent's process id>
  python3 - "$1" "$2" <<'PY'
import re, socket, sys, time
log, killed = sys.argv[1], sys.argv[2]
def restarted():
    with open(log, errors="replace") as f:
        started = re.findall(r"agent started \(process (\d+)\)", f.read())
    return bool(started) and started[-1] != killed
tries = binds = 0
deadline = time.monotonic() + 60
last = False
while time.monotonic() < deadline and not last:
    last = restarted()
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        s = socket.socket(family, socket.SOCK_STREAM)
        try:
            s.bind((host, 18181))
            s.listen()
            binds += 1
        except OSError:
            pass
        finally:
            s.close()
    tries += 1
    time.sleep(0.05)
print(tries, binds)
PY
}
if [ -n "$first_agent" ]; then
  check "taskkill /F ends the agent" bash -c 'wine taskkill /F /PID "$0" >/dev/null 2>&1' "$first_agent"
  read -r tries binds < <(binder "$log" "$first_agent")
  echo "bind tried $tries times while the agent restarted; $binds succeeded"
  check "the holder saw the agent end" grep -q 'agent ended (exit code' "$log"
  check "no other program could bind the port meanwhile" test "${binds:-1}" -eq 0 -a "${tries:-0}" -ge 5
  check "a new agent was started" bash -c '[ -n "$1" ] && [ "$1" != "$2" ]' _ "$(agent_winpid)" "$first_agent"
  check "the new agent answers /status" status_answers
  check "the service is still RUNNING" wait_state RUNNING 5
fi

step "stop control"
pids=$(service_pids | tr '\n' ' ') || pids=""
check "the holder and its agent are two processes" test "$(wc -w <<<"$pids")" -eq 2
if [ -n "$pids" ]; then
  wine sc stop corbastrine >/dev/null
  start_ns=$(date +%s%N)
  # The control has been handled once sc returns; every process of the
  # service must have ended within 2 s of it. An ended process counts from
  # when it is a zombie: reaping it is its parent's business (here often a
  # slow init).
  ended() {
    local pid
    for pid in $pids; do
      [ ! -e "/proc/$pid" ] || [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] || return 1
    done
  }
  for ((i = 0; i < 500; i++)); do
    ended && break
    sleep 0.02
  done
  if ended; then
    elapsed_ms=$((($(date +%s%N) - start_ns) / 1000000))
    echo "processes ended ${elapsed_ms} ms after the stop control"
    check "the holder and the agent end within 2 s of the stop" test "$elapsed_ms" -le 2000
  else
    fail "the service's processes did not end within 10 s of the stop"
  fi
  check "the service is STOPPED" wait_state STOPPED 10
else
  fail "no service process found"
fi

step "port taken: the service stops with its own exit code"
# The same program from a console holds the port; it is no service, and
# runs as before.
wine "$exe" </dev/null >/dev/null 2>&1 &
console_pid=$!
check "the console program answers" status_answers
wine sc start corbastrine >/dev/null 2>&1 || true
check "the service stops again" wait_state STOPPED 30
query=$(sc_query)
echo "$query"
check "its exit code is service-specific (1066)" grep -Eq 'WIN32_EXIT_CODE *: *1066' <<<"$query"
check "the fatal entry is in the log file" grep -q 'listen tcp 127.0.0.1:18181: bind' "$log"
check "the fatal entry is in the event log" grep -q 'listen tcp 127.0.0.1:18181: bind' "$events"
kill "$console_pid"
wait "$console_pid" 2>/dev/null || true
console_pid=""

step "upgrade keeps the files"
wine sc start corbastrine >/dev/null 2>&1 || true
wait_state RUNNING 30 || true
# An edited configuration and a recorded job.
printf '{\n  "node_id": "rig-upgrade",\n  "token": "t0k3n",\n  "payout_address": "",\n  "cpu": {"cap": 0.25},\n  "gpu": {"enabled": false, "vendor": "unknown", "model": "unknown"},\n  "api": {"base_url": "https://jobs.corbastrine.example"}\n}\n' >"$config"
mkdir -p "$(dirname "$last_job")"
echo "job-42" >"$last_job"
config_before=$(sha256sum <"$config")
job_before=$(sha256sum <"$last_job")
log_before=$(cat "$log")
check "msiexec /i of the higher version exits 0" wine msiexec /i "$(winepath -w "$upgrade_msi")" /qn
check "the upgraded service is RUNNING" wait_state RUNNING 30
check "/status answers after the upgrade" status_answers
check "the configuration is kept byte for byte" test "$(sha256sum <"$config")" = "$config_before"
check "the last job is kept byte for byte" test "$(sha256sum <"$last_job")" = "$job_before"
check "the log is kept and appended to" test "$(head -c ${#log_before} "$log")" = "$log_before"
check "one product is installed" \
  test "$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' | grep -c 'Corbastrine node agent')" -eq 1

step "uninstall keeps the files"
config_before=$(sha256sum <"$config")
log_before=$(sha256sum <"$log")
check "msiexec /x exits 0" wine msiexec /x "$(winepath -w "$upgrade_msi")" /qn
check "the service is removed" bash -c '! wine sc query corbastrine >/dev/null 2>&1'
check "the program is removed" test ! -e "$drive_c/Program Files/Corbastrine/corbastrine.exe"
check "the configuration is kept byte for byte" test "$(sha256sum <"$config")" = "$config_before"
check "the last job is kept byte for byte" test "$(sha256sum <"$last_job")" = "$job_before"
check "the log is kept byte for byte" test "$(sha256sum <"$log")" = "$log_before"
check "the shortcut is removed" test -z "$(shortcut)"
if [ "$with_ctl" = 1 ]; then
  check "corbastrine-ctl is removed" test ! -e "$ctl"
  check "its folder is off the system PATH" off_path
fi

# The token of the enrolment: unique, so that any copy of it found is one
# the install left.
token="tok-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
# Every file in the prefix that holds the token, in UTF-8 or UTF-16.
token_traces() {
  local utf16
  utf16=$(printf '%s' "$token" | sed 's/./&\\x00/g')
  { grep -rlaF -- "$token" "$WINEPREFIX"; grep -rlaP -- "$utf16" "$WINEPREFIX"; } 2>/dev/null | sort -u || true
}

step "enrolment: a bad value fails the install"
# A setting no property names, to be kept by every install below.
sed -i 's/"vendor": "unknown"/"vendor": "Kept vendor"/' "$config"
config_before=$(sha256sum <"$config")
bad_log=$drive_c/enrol-bad.log
status=0
wine msiexec /i "$(winepath -w "$msi")" /qn /l*v 'C:\enrol-bad.log' NODE_ID=rig-bad \
  TOKEN="$token" CPU_CAP=7 GPU_ENABLED=2 || status=$?
check "msiexec /i fails" test "$status" -ne 0
check "the log says which value and why" \
  grep -q 'Corbastrine enrolment: CPU_CAP is "7", which is not a number in (0, 1\]' "$bad_log"
check "the log names the other bad value too" grep -q 'GPU_ENABLED is "2", which is neither 1 nor 0' "$bad_log"
check "no service is installed" bash -c '! wine sc query corbastrine >/dev/null 2>&1'
check "the settings are untouched" test "$(sha256sum <"$config")" = "$config_before"
check "the token is in no file" test -z "$(token_traces)"

step "enrolment: install with the properties"
# A job service that answers the node's first poll and prints what it was
# asked and with which token; it ends after that one request, or after a
# minute.
exec {job_service}< <(exec timeout 60 python3 -c '
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print(self.path, self.headers.get("Authorization"), flush=True)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.handle_request()
')
job_service_pid=$!
read -r -u "$job_service" job_port
enrol_log=$drive_c/enrol.log
check "msiexec /i with the properties exits 0" wine msiexec /i "$(winepath -w "$msi")" /qn \
  /l*v 'C:\enrol.log' NODE_ID=" rig-enrolled " TOKEN="$token" PAYOUT_ADDRESS=0xpayout \
  API_BASE_URL="http://127.0.0.1:$job_port" CPU_CAP=0.75 GPU_ENABLED=1
check "the service reaches RUNNING" wait_state RUNNING 30
first_poll=""
read -r -u "$job_service" first_poll || true
exec {job_service}<&-
wait "$job_service_pid" 2>/dev/null || true
job_service_pid=""
check "the node's first poll carries its id, its mode and its token" \
  test "$first_poll" = "/worker/next?nodeId=rig-enrolled&mode=gpu Bearer $token"
status_json=$(curl -fs --max-time 5 --retry 20 --retry-connrefused --retry-delay 1 http://127.0.0.1:18181/status)
for want in '"node_id": "rig-enrolled"' '"payout_address": "0xpayout"' '"cap": 0.75' '"enabled": true' \
  "\"base_url\": \"http://127.0.0.1:$job_port\""; do
  check "/status shows $want" grep -qF -- "$want" <<<"$status_json"
done
check "the settings keep what no property names (the GPU's vendor)" grep -q '"vendor": "Kept vendor"' "$config"
check "the log says which settings were saved, not to what" \
  grep -q 'Corbastrine enrolment: NODE_ID, TOKEN, PAYOUT_ADDRESS, API_BASE_URL, CPU_CAP, GPU_ENABLED saved into' "$enrol_log"
check "the log does not hold the token" bash -c '! grep -qaF -- "$1" "$2"' _ "$token" "$enrol_log"
wine reg export HKLM "$drive_c/hklm.reg" /y >/dev/null 2>&1
wine reg export HKCU "$drive_c/hkcu.reg" /y >/dev/null 2>&1
check "the registry was exported" test -s "$drive_c/hklm.reg"
# The whole prefix: the install folder, the temporary folders, the
# installer's folder, the registry (its files and the exports), the logs.
traces=$(token_traces)
echo "files holding the token: ${traces:-none}"
check "the token is in the settings file and nowhere else" test "$traces" = "$config"
check "the service's output does not hold it" bash -c '! grep -qaF -- "$1" "$2"' _ "$token" "$events"

step "enrolment: a repair without properties keeps the settings"
config_before=$(sha256sum <"$config")
# What msiexec /fvamus does, spelt out: wine's msiexec answers /f with
# "unknown product".
check "a repair (every file again) exits 0" wine msiexec /i "$(winepath -w "$msi")" /qn \
  REINSTALL=ALL REINSTALLMODE=vamus /l*v 'C:\repair.log'
check "the service is RUNNING after the repair" wait_state RUNNING 30
check "the settings are kept byte for byte" test "$(sha256sum <"$config")" = "$config_before"
check "the repair's log says nothing was given" \
  grep -q 'Corbastrine enrolment: no settings given' "$drive_c/repair.log"
check "msiexec /i again without properties exits 0" wine msiexec /i "$(winepath -w "$msi")" /qn
check "the settings are still kept byte for byte" test "$(sha256sum <"$config")" = "$config_before"
check "the token is still in the settings file alone" test "$(token_traces)" = "$config"
check "msiexec /i again with CPU_CAP alone exits 0" wine msiexec /i "$(winepath -w "$msi")" /qn CPU_CAP=0.5
check "the share changes" grep -q '"cap": 0.5$' "$config"
check "the other settings stay" \
  bash -c 'grep -q "\"node_id\": \"rig-enrolled\"" "$1" && grep -qF "\"token\": \"$2\"" "$1"' _ "$config" "$token"
wine msiexec /x "$(winepath -w "$msi")" /qn || fail "the enrolled node's removal"

step "what wine does not act on: the MSI's tables"
tables() { msiinfo export "$msi" "$1" | tr -d '\r'; }
check "restart 1 s after the first failure and 5 s after later ones, count reset after a day" \
  grep -Pq '^RestartService\tcorbastrine\t5\t86400\t\t\t1\[~\]1\[~\]1\t1000\[~\]5000\[~\]5000\tProgram$' <(tables MsiServiceConfigFailureActions)
check "recovery also after a stop with an error" \
  grep -Pq '^FailureActionsOnError\tcorbastrine\t5\t4\t1\tProgram$' <(tables MsiServiceConfig)
check "the service tables are applied" grep -Pq '^MsiConfigureServices\t\t5850$' <(tables InstallExecuteSequence)
check "the token, the base URL and the enrolment's data are hidden from the log" \
  grep -Pq '^MsiHiddenProperties\tTOKEN;API_BASE_URL;WriteEnrolment$' <(tables Property)
check "the enrolment is saved as SYSTEM, its data kept from the log" \
  grep -Pq '^WriteEnrolment\t11265\tEnrolActions\tWriteEnrolment\t$' <(tables CustomAction)
check "after the services are configured and before they start" \
  grep -Pq '^WriteEnrolment\tWriteEnrolment AND NOT REMOVE~="ALL"\t5870$' <(tables InstallExecuteSequence)
check "the service runs as its virtual account, started automatically" \
  grep -Pq '^Service\tcorbastrine\tCorbastrine node agent\t16\t2\t1\t\t\tNT SERVICE\\corbastrine\t' <(tables ServiceInstall)
service_sid=S-1-5-80-3254077420-3942371686-2060514128-221546278-2591434071
check "each folder is granted to the service's account" \
  test "$(tables MsiLockPermissionsEx | grep -c "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;$service_sid)")" -eq 3
# Wine's installer applies no access list, and its files keep none: the
# lists are checked as the MSI gives them. Every folder of the agent's and
# every parent up to the drive's root is locked, and none of those lists
# lets anyone but SYSTEM, Administrators (and the service, in its own
# folders) write, delete, rename or change permissions: read and execute
# (0x1200a9) at most.
locks=$(tables MsiLockPermissionsEx)
for folder in ConfigFolder StateFolder LogFolder EtcFolder EtcVeltaFolder VarFolder VarLibFolder \
  VarLibVeltaFolder VarLogFolder; do
  sddl=$(awk -F '\t' -v f="$folder" '$2 == f && $3 == "CreateFolder" { print $4 }' <<<"$locks")
  check "$folder has a protected access list of its own" test "${sddl:0:5}" = "D:PAI"
  others=$(grep -o '(A;[^)]*)' <<<"$sddl" | grep -v -e ';;;SY)$' -e ';;;BA)$' -e ";;;$service_sid)\$" || true)
  check "$folder lets no other account change it" \
    bash -c '! grep -v "^(A;OICI;0x1200a9;;;BU)$" <<<"$1" | grep -q .' _ "$others"
  check "in $folder the service changes no more than its own folders" bash -c \
    '[[ "$1" == ConfigFolder || "$1" == StateFolder || "$1" == LogFolder ]] || ! grep -q "0x1301bf;;;$2" <<<"$3"' \
    _ "$folder" "$service_sid" "$sddl"
done
check "the parents of the agent's folders are installed as folders" bash -c \
  'for f in EtcFolder EtcVeltaFolder VarFolder VarLibFolder VarLibVeltaFolder VarLogFolder; do
     grep -Pq "^$f\t$f$" <<<"$1" || exit 1; done' _ "$(tables CreateFolder)"

step "no crash along the way"
# Wine reports an unhandled fault on the program's standard error, which for
# a service is $events.
check "the service never faulted" bash -c '! grep -i "unhandled" "$1"' _ "$events"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all service checks passed"
