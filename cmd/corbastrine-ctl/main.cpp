// corbastrine-ctl: the operator's command line for the agent on this
// machine. It talks to the control API like any local client and keeps no
// state of its own; see `corbastrine-ctl --help` and docs/command-line.md.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/corbastrine/defaults.h"
#include "cmd/corbastrine/version.h"
#include "internal/ctl/run.h"
#include "internal/service/service_manager.h"
#ifdef _WIN32
#include "internal/platform/native/windows_text.h"
#endif

namespace {

int Main(const std::vector<std::string>& args) {
  using namespace corbastrine;
  ctl::RunOptions options;
  options.agent.address = cmd::kControlAddress;
  options.agent.port = cmd::kControlPort;
  options.config_path = corbastrine::cmd::ConfigPath();
  options.agent_service = service::kServiceName;
  options.service_name = service::kServiceName;
  options.version = corbastrine::cmd::kVersion;
  const std::string log_path = platform::OnSystemDrive(cmd::kLogPath);
  const std::string jobs_dir = platform::OnSystemDrive(cmd::kJobsDir);
  options.agent_files = {std::filesystem::path(log_path).parent_path().string(), log_path, jobs_dir,
                         jobs_dir + "/last_job.txt"};
  return ctl::Run(args, options, std::cin, std::cout, std::cerr);
}

}  // namespace

#ifdef _WIN32
// The arguments as UTF-16, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(corbastrine::platform::Narrow(argv[i]));
  return Main(args);
}
#else
int main(int argc, char** argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
