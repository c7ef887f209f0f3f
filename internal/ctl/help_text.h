// What `corbastrine-ctl --help` and `corbastrine-ctl <command> --help` print.
//
// Example:
//   out << HelpText(Command::kSet);
#pragma once

#include <string_view>

#include "internal/ctl/arguments.h"

namespace corbastrine::ctl {

// The help for `command`; Command::kHelp gives the overall help.
std::string_view HelpText(Command command);

}  // namespace corbastrine::ctl
