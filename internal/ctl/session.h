// What every command of corbastrine-ctl works with: the agent's client, the
// streams, and what the refusal hint names.
//
// Example:
//   Session session{.client = client, .in = std::cin, .out = std::cout, .err = std::cerr,
//                   .control_key_path = key_path};
//   ExitCode done = RunStatus(session, /*json=*/false);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "internal/ctl/control_client.h"

namespace corbastrine::base {
class StopFlag;
}

namespace corbastrine::ctl {

struct Session {
  const ControlClient& client;
  std::istream& in;
  std::ostream& out;  // what was asked for
  std::ostream& err;  // what went wrong
  // The control key's file, named in the hint after a refusal.
  std::string control_key_path;
  // Seconds since 1970 (UTC), for "how long ago".
  std::function<std::int64_t()> now;
  // How often `logs --follow` asks for the log's tail.
  std::chrono::milliseconds follow_interval = std::chrono::seconds(1);
  // Ends `logs --follow` when raised (tests); unset, it runs until the
  // process is interrupted.
  base::StopFlag* stop = nullptr;
  // For `bundle`: the agent's files whose facts it lists, this program's
  // version, and the name of the agent's service.
  std::vector<std::string> agent_files = {};
  std::string version = {};
  std::string service_name = {};
};

}  // namespace corbastrine::ctl
