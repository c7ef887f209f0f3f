// corbastrine-ctl: the operator's command line for the agent on this
// machine. It talks to the control API like any local client and keeps no
// state of its own; see `corbastrine-ctl --help` and docs/command-line.md.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/corbastrine/defaults.h"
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
