// Where the agent's fixed paths, written in POSIX form ("/etc/velta/..."),
// lie on this system.
//
// On Windows a rooted path without a drive would resolve on the current
// drive of whoever started the program, so a service and a console start
// could use different files; it is placed on the system drive instead
// (%SystemDrive%, else the Windows folder's drive, else C:). Other paths, and
// every path on other systems, are returned as they are.
//
// Example:
//   platform::OnSystemDrive("/etc/velta/corbastrine/config.json")
//   // Windows: "C:/etc/velta/corbastrine/config.json"; Linux: unchanged
#pragma once

#include <string>

namespace corbastrine::platform {

std::string OnSystemDrive(std::string path);

}  // namespace corbastrine::platform
