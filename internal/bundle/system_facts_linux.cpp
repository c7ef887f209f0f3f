/*
 * Collects facts about a Linux host as plain text from uname, os-release, systemctl and lstat. A
 * service query or file lookup that fails becomes a line of the text instead of an error for the
 * caller, so one missing fact does not cost the others.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "internal/bundle/system_facts.h"
#include "internal/platform/process/child_process.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::bundle {
namespace {

// What the service manager is asked about the agent's units: their state,
// how and when they last started and ended, and how they restart.
constexpr const char* kServiceProperties =
    "Id,LoadState,ActiveState,SubState,UnitFileState,Result,MainPID,NRestarts,"
    "ExecMainStartTimestamp,ExecMainExitTimestamp,ExecMainStatus,Restart,RestartUSec,"
    "WatchdogUSec,User,FragmentPath";

// The lookup's result lives in storage that a later call may overwrite, so the name is copied out
// at once. An id with no account is shown as a number, such as "uid 1001".
std::string Account(uid_t uid) {
  if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

std::string Group(gid_t gid) {
  if (const group* gr = ::getgrgid(gid)) return gr->gr_name;
  return "gid " + std::to_string(gid);
}

}  // namespace

std::string OperatingSystem() {
  std::string text;
  utsname u{};
  if (::uname(&u) == 0) {
    text += std::string(u.sysname) + " " + u.release + " " + u.machine + "\n";
  }
  // Of os-release only the distribution's own name and version.
  std::ifstream release("/etc/os-release");
  // If the file cannot be opened, the first read fails and the loop adds nothing.
  for (std::string line; std::getline(release, line);) {
    if (line.starts_with("PRETTY_NAME=") || line.starts_with("VERSION_ID=")) text += line + "\n";
  }
  return text;
}

std::string ServiceView(const std::string& service_name) {
  const std::string search = platform::GetEnvironmentValue("PATH").value_or("/usr/bin:/bin");
  const base::Result<std::string> systemctl = platform::FindExecutable("systemctl", search);
  if (!systemctl) return "systemctl cannot be found: " + systemctl.error().message + "\n";
  std::string text;
  for (const std::string& unit : {service_name + ".service", service_name + ".socket"}) {
    // Each unit is asked separately, so a failure is noted under its own heading and the other
    // unit is still queried.
    const base::Result<std::string> shown = platform::RunAndCapture(
        *systemctl, {"show", unit, "--property=" + std::string(kServiceProperties)});
    text += "# systemctl show " + unit + "\n" +
            (shown ? *shown : "cannot be asked: " + shown.error().message + "\n") + "\n";
  }
  return text;
}

std::string FileFacts(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    struct stat st {};
    // lstat describes a link itself rather than its target; with stat the "link" case below could
    // never occur.
    if (::lstat(path.c_str(), &st) != 0) {
      text += path + "  " + std::strerror(errno) + "\n";
      continue;
    }
    const char* kind = S_ISDIR(st.st_mode)   ? "folder"
                       : S_ISREG(st.st_mode) ? "file"
                       : S_ISLNK(st.st_mode) ? "link"
                                             : "other";
    char mode[8];
    // The mask drops the file type bits but keeps setuid, setgid and sticky: 0100640 prints as
    // "0640". Four octal digits at most, so the buffer suffices.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    text += path + "  " + kind + "  " + std::to_string(st.st_size) + " bytes  owner " +
            Account(st.st_uid) + ":" + Group(st.st_gid) + "  mode " + mode + "\n";
  }
  return text;
}

}  // namespace corbastrine::bundle
