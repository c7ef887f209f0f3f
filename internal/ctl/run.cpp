#include "internal/ctl/run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "internal/controlapi/access/control_key.h"
#include "internal/ctl/agent_accounts.h"
#include "internal/ctl/commands/commands.h"
#include "internal/ctl/exit_code.h"
#include "internal/ctl/help_text.h"

namespace corbastrine::ctl {
namespace {

ExitCode Dispatch(const Invocation& inv, const Session& session) {
  switch (inv.command) {
    case Command::kStatus:
      return RunStatus(session, inv.json);
    case Command::kStart:
    case Command::kStop:
      return RunStartStop(session, inv.command);
    case Command::kSet:
      return RunSet(session, inv.set);
    case Command::kLogs:
      return RunLogs(session, inv.logs);
    case Command::kDoctor:
      return RunDoctor(session, inv.json);
    case Command::kBundle:
      return RunBundle(session, inv.bundle_output);
    case Command::kHelp:
      break;
  }
  session.out << HelpText(Command::kHelp);
  return ExitCode::kDone;
}

}  // namespace

int Run(std::span<const std::string> args, const RunOptions& options, std::istream& in,
        std::ostream& out, std::ostream& err) {
  const base::Result<Invocation> inv = ParseArguments(args, options.agent);
  if (!inv) {
    err << "corbastrine-ctl: " << inv.error().message
        << "\nrun corbastrine-ctl --help for how to use it\n";
    return static_cast<int>(ExitCode::kUsage);
  }
  if (inv->help) {
    out << HelpText(inv->command);
    return static_cast<int>(ExitCode::kDone);
  }
  const std::string key_path = controlapi::ControlKeyPath(options.config_path);
  // A connection check waits for the agent's one real poll, bounded by the
  // poll's own limit, after its other layers' bounds.
  const bool checks = inv->command == Command::kDoctor || inv->command == Command::kBundle;
  const ControlClient client(
      inv->agent, controlapi::ReadControlKey(key_path),
      AgentAccounts(options.config_path, key_path, options.agent_service),
      checks ? std::max<std::chrono::milliseconds>(options.call_limit, std::chrono::seconds(90))
             : options.call_limit);
  Session session{
      .client = client,
      .in = in,
      .out = out,
      .err = err,
      .control_key_path = key_path,
      .now =
          [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
      .follow_interval = options.follow_interval,
      .stop = options.stop,
      .agent_files = {},
      .version = options.version,
      .service_name = options.service_name,
  };
  session.agent_files = {std::filesystem::path(options.config_path).parent_path().string(),
                         options.config_path, key_path};
  session.agent_files.insert(session.agent_files.end(), options.agent_files.begin(),
                             options.agent_files.end());
  return static_cast<int>(Dispatch(*inv, session));
}

}  // namespace corbastrine::ctl
