#include "internal/ctl/token_input.h"

#include "internal/config/config_changes.h"

namespace corbastrine::ctl {

base::Result<std::string> TokenIn(std::string_view text, std::string_view source) {
  // Trimmed as the agent and the installer trim it.
  std::string token = config::TrimmedText(text.substr(0, text.find('\n')));
  if (token.empty()) return base::Fail("no token in " + std::string(source));
  return token;
}

base::Result<std::string> ReadTokenLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  return TokenIn(line, "the first line of standard input");
}

}  // namespace corbastrine::ctl
