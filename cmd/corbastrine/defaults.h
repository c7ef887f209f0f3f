// The program's fixed places: where it keeps its files and where the control
// API listens. Paths are written in POSIX form; on Windows they resolve on
// the system drive (platform::OnSystemDrive). The components take all of
// these as options, so that tests can use temporary files and free ports.
#pragma once

#include <cstdint>

namespace corbastrine::cmd {

// Unless VELTA_CORBASTRINE_CONFIG names another file.
inline constexpr const char* kConfigPath = "/etc/velta/corbastrine/config.json";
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
