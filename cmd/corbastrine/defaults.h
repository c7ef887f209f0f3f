// The program's fixed places: where it keeps its files and where the control
// API listens. Paths are written in POSIX form; on Windows they resolve on
// the system drive (platform::OnSystemDrive). The components take all of
// these as options, so that tests can use temporary files and free ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/platform/files/system_path.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::cmd {

// Unless VELTA_CORBASTRINE_CONFIG names another file.
inline constexpr const char* kConfigPath = "/etc/velta/corbastrine/config.json";

// The configuration file: VELTA_CORBASTRINE_CONFIG as given, else the
// default on the system drive. The agent, the command line and the
// installer's actions all find it so.
inline std::string ConfigPath() {
  const std::optional<std::string> from_env =
      platform::GetEnvironmentValue("VELTA_CORBASTRINE_CONFIG");
  if (from_env && !from_env->empty()) return *from_env;
  return platform::OnSystemDrive(kConfigPath);
}
// Where the identifier of the last job received is kept, as "last_job.txt".
inline constexpr const char* kJobsDir = "/var/lib/velta/corbastrine/jobs";
inline constexpr const char* kLogPath = "/var/log/velta-corbastrine/agent.log";
// Loopback only: the control API is for the machine's operator alone.
inline constexpr const char* kControlAddress = "127.0.0.1";
// The IPv6 loopback too, where the system has it: "localhost" may name
// either, and a port the agent left free there could be taken by any
// account to answer in its name.
inline constexpr const char* kControlAddressIPv6 = "::1";
inline constexpr std::uint16_t kControlPort = 18181;

}  // namespace corbastrine::cmd
