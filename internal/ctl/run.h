// corbastrine-ctl from its arguments to its exit status: reads the command
// line whole, finds the control key beside the settings, and runs the
// command against the agent. The program's fixed places come from main.
//
// Example:
//   RunOptions options{.agent = {"127.0.0.1", 18181}, .config_path = cfg_path};
//   return Run(args, options, std::cin, std::cout, std::cerr);
#pragma once

#include <chrono>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "internal/ctl/arguments.h"

namespace corbastrine::base {
class StopFlag;
}

namespace corbastrine::ctl {

struct RunOptions {
  Endpoint agent;           // unless --agent names another
  std::string config_path;  // the agent's settings; the control key lies beside them
  // Windows: the service the agent runs as, whose process is taken for the
  // agent's (its account, NT SERVICE\<name>, too).
  std::string agent_service = {};
  std::chrono::milliseconds follow_interval = std::chrono::seconds(1);
  // How long one request may take, its reply whole (tests shorten it).
  std::chrono::milliseconds call_limit = std::chrono::seconds(30);
  // Ends `logs --follow` when raised (tests).
  base::StopFlag* stop = nullptr;
  // For `bundle`: the agent's files besides the settings and the control key
  // (its log, its folders), this program's version, and the agent's service
  // as the service manager names it.
  std::vector<std::string> agent_files = {};
  std::string version = {};
  std::string service_name = {};
};

// The exit status (exit_code.h). `args` without the program's name.
int Run(std::span<const std::string> args, const RunOptions& options, std::istream& in,
        std::ostream& out, std::ostream& err);

}  // namespace corbastrine::ctl
