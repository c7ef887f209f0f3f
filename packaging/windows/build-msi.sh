#!/usr/bin/env bash
# Builds the Windows installer from corbastrine.wxs with wixl (msitools),
# then adds with msibuild the tables wixl has no elements for:
#
# - MsiLockPermissionsEx: the agent's three folders belong to SYSTEM,
#   Administrators and the service's virtual account "NT SERVICE\corbastrine"
#   (which may change their content), and inherit nothing from the drive's
#   root, where every signed-in user may write. The state and log folders are
#   readable by the machine's users, as on Linux. Their parents (C:\etc,
#   C:\etc\velta, C:\var, C:\var\lib, C:\var\lib\velta, C:\var\log) belong to
#   SYSTEM and Administrators alone and are readable by the users and the
#   service: made under the drive's root they would inherit "Authenticated
#   Users: Modify", with which any signed-in user may rename one and put a
#   folder of their own in its place.
# - MsiServiceConfigFailureActions and MsiServiceConfig: the service manager
#   restarts the service 1 second after its first failure and 5 seconds
#   after later ones (the failure count resets after a day), also when the
#   service stops itself with an error (the control port taken) rather than
#   crashing. No service manager holds the port for a Windows service, so
#   between a crash and the restart any program may bind 127.0.0.1:18181:
#   the first restart comes quickly to keep that window short, the later
#   ones slower so that an agent failing over and over does not spin.
# - The enrolment's custom actions, from corbastrine-enrol.dll in the Binary
#   table (wixl sequences a custom action after InstallFinalize whatever it
#   is told, and cannot hide a deferred action's data):
#   CheckEnrolment, immediate, before anything is installed: checks the
#     properties, fails the install with its reason in the log, and sets
#     WriteEnrolment's data when any was given.
#   WriteEnrolment (1 DLL + 1024 deferred + 2048 as SYSTEM + 8192 its data
#     kept from the log), after the services are installed and configured,
#     before they start: saves the settings and gives the file to the
#     service's account.
#   ForgetEnrolment (51 set a property + 8192), right after WriteEnrolment is
#     scheduled: the data is in the installer's script by then, and no longer
#     needed in the session.
#   SecureCustomProperties gains the six properties, so that they reach the
#   installer's service when a user who is no administrator installs with
#   elevation.
# - Environment, with corbastrine-ctl.exe: its folder at the end of the
#   system PATH ("=-*": set on install, taken out on removal, system-wide).
#
# Usage: build-msi.sh <corbastrine.exe> <corbastrine-enrol.dll> <version x.y.z> <output.msi>
#                     [<corbastrine-ctl.exe>]
set -euo pipefail

exe=$1
enrol_dll=$2
version=$3
out=$4
ctl_exe=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

# The SID of a service's virtual account is fixed by its name: S-1-5-80
# followed by the SHA-1 of the upper-case name in UTF-16LE, read as five
# little-endian 32-bit numbers. The account exists only once the service
# does, so permissions granted before the service is installed name the SID.
service_sid() {
  local hex sid="S-1-5-80" i w
  hex=$(printf '%s' "${1^^}" | iconv -f UTF-8 -t UTF-16LE | sha1sum | cut -c1-40)
  for i in 0 8 16 24 32; do
    w=${hex:$i:8}
    sid+="-$((16#${w:6:2}${w:4:2}${w:2:2}${w:0:2}))"
  done
  echo "$sid"
}
sid=$(service_sid corbastrine)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl takes Source= paths relative to where it runs.
cp "$exe" "$work/corbastrine.exe"
cp "$enrol_dll" "$work/corbastrine-enrol.dll"
cp "$here/corbastrine.wxs" "$here/corbastrine-status.url" "$work/"
cp "$here/../prometheus/corbastrine.rules.yml" "$here/../../docs/monitoring.md" "$work/"
with_ctl=0
if [ -n "$ctl_exe" ]; then
  cp "$ctl_exe" "$work/corbastrine-ctl.exe"
  with_ctl=1
fi
(cd "$work" && wixl -a x64 -D Version="$version" -D ServiceSid="$sid" -D WithCtl="$with_ctl" \
  -o product.msi corbastrine.wxs)

# SDDL: protected DACL (nothing inherited); SY, BA full control; the service
# Modify (0x1301bf); BU read and execute (0x1200a9). OICI: folders and files
# made inside inherit the same.
owners="(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;$sid)"
readers="(A;OICI;0x1200a9;;;BU)"
# The parents: nothing to change for anyone but SYSTEM and Administrators.
parents="D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;$sid)"
tab=$'\t'
{
  echo "MsiLockPermissionsEx${tab}LockObject${tab}Table${tab}SDDL${tab}Condition"
  echo "s72${tab}s72${tab}s32${tab}s0${tab}S255"
  echo "MsiLockPermissionsEx${tab}MsiLockPermissionsEx"
  echo "LockConfigFolder${tab}ConfigFolder${tab}CreateFolder${tab}D:PAI$owners${tab}"
  echo "LockStateFolder${tab}StateFolder${tab}CreateFolder${tab}D:PAI$owners$readers${tab}"
  echo "LockLogFolder${tab}LogFolder${tab}CreateFolder${tab}D:PAI$owners$readers${tab}"
  for parent in EtcFolder EtcVeltaFolder VarFolder VarLibFolder VarLibVeltaFolder VarLogFolder; do
    echo "Lock$parent${tab}$parent${tab}CreateFolder${tab}$parents${tab}"
  done
} >"$work/MsiLockPermissionsEx.idt"
# Event 5: on install and on repair. Actions 1 = restart, delays in ms (the
# last one repeats for every later failure).
{
  echo "MsiServiceConfigFailureActions${tab}Name${tab}Event${tab}ResetPeriod${tab}RebootMessage${tab}Command${tab}Actions${tab}DelayActions${tab}Component_"
  echo "s72${tab}s255${tab}i2${tab}I4${tab}S255${tab}S255${tab}S255${tab}S255${tab}s72"
  echo "MsiServiceConfigFailureActions${tab}MsiServiceConfigFailureActions"
  echo "RestartService${tab}corbastrine${tab}5${tab}86400${tab}${tab}${tab}1[~]1[~]1${tab}1000[~]5000[~]5000${tab}Program"
} >"$work/MsiServiceConfigFailureActions.idt"
# ConfigType 4 (SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) = 1: the actions also
# follow a stop with a non-zero exit code.
{
  echo "MsiServiceConfig${tab}Name${tab}Event${tab}ConfigType${tab}Argument${tab}Component_"
  echo "s72${tab}s255${tab}i2${tab}i4${tab}S255${tab}s72"
  echo "MsiServiceConfig${tab}MsiServiceConfig"
  echo "FailureActionsOnError${tab}corbastrine${tab}5${tab}4${tab}1${tab}Program"
} >"$work/MsiServiceConfig.idt"

if [ "$with_ctl" = 1 ]; then
  {
    echo "Environment${tab}Name${tab}Value${tab}Component_"
    echo "s72${tab}l255${tab}L255${tab}s72"
    echo "Environment${tab}Environment"
    echo "CtlOnPath${tab}=-*PATH${tab}[~];[INSTALLDIR]${tab}Ctl"
  } >"$work/Environment.idt"
fi

query() { msibuild product.msi -q "$1"; }
(
  cd "$work"
  msibuild product.msi -i MsiLockPermissionsEx.idt
  msibuild product.msi -i MsiServiceConfigFailureActions.idt
  msibuild product.msi -i MsiServiceConfig.idt
  # Applies the two service tables; it must come after InstallServices and
  # before StartServices.
  query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('MsiConfigureServices', 5850)"

  query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('CheckEnrolment', 1, 'EnrolActions', 'CheckEnrolment')"
  query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('WriteEnrolment', 11265, 'EnrolActions', 'WriteEnrolment')"
  query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`) VALUES ('ForgetEnrolment', 8243, 'WriteEnrolment')"
  # Nothing runs on removal; an upgrade's removal of the old version is one.
  query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('CheckEnrolment', 'NOT REMOVE~=\"ALL\"', 1010)"
  query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('WriteEnrolment', 'WriteEnrolment AND NOT REMOVE~=\"ALL\"', 5870)"
  query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('ForgetEnrolment', 'WriteEnrolment', 5871)"
  secure=$(msiinfo export product.msi Property | tr -d '\r' | sed -n 's/^SecureCustomProperties\t//p')
  secure="${secure:+$secure;}NODE_ID;TOKEN;PAYOUT_ADDRESS;API_BASE_URL;CPU_CAP;GPU_ENABLED"
  query "DELETE FROM \`Property\` WHERE \`Property\` = 'SecureCustomProperties'"
  query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', '$secure')"

  if [ "$with_ctl" = 1 ]; then
    msibuild product.msi -i Environment.idt
    query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
    query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
  fi
)
mv "$work/product.msi" "$out"
