// Facts about the system for a support bundle, each from a fixed question:
// the operating system, the service manager's view of the agent's service
// (only the properties named here, never its journal, which may quote
// anything), and the agent's files by path, size, owner and mode (never
// their contents).
//
// Example:
//   std::string os = OperatingSystem();          // "Linux 6.1.0 x86_64; Debian GNU/Linux 12"
//   std::string host = HostName();               // "node-7", for the archive's name
//   std::string svc = ServiceView("corbastrine");  // "ActiveState=active\n..."
//   std::string files = FileFacts({"/etc/velta/corbastrine/config.json"});
#pragma once

#include <string>
#include <vector>

namespace corbastrine::bundle {

std::string OperatingSystem();

// The machine's name as a file name may hold it (letters, digits, '.', '-',
// '_'; anything else becomes '-'), at most 63 characters; "" when unknown.
std::string HostName();

// Lines of text; says so when the service manager cannot be asked.
std::string ServiceView(const std::string& service_name);

// One line a path: "<path>  <kind>  <size> bytes  owner <who>  mode <0644>", or
// why it cannot be seen.
std::string FileFacts(const std::vector<std::string>& paths);

}  // namespace corbastrine::bundle
