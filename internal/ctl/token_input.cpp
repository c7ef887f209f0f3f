#include "internal/ctl/token_input.h"

#include "internal/config/config_changes.h"

namespace corbastrine::ctl {

base::Result<std::string> TokenIn(std::string_view text, std::string_view source,
                                  std::string_view what) {
  // Trimmed as the agent and the installer trim a token.
  std::string value = config::TrimmedText(text.substr(0, text.find('\n')));
  if (value.empty()) return base::Fail("no " + std::string(what) + " in " + std::string(source));
  return value;
}

base::Result<std::string> ReadTokenLine(std::istream& in, std::string_view what) {
  constexpr std::string_view kSource = "the first line of standard input";
  std::string line;
  char c = 0;
  while (line.size() <= kTokenLimit && in.get(c) && c != '\n') line += c;
  if (line.size() > kTokenLimit) {
    return base::Fail(std::string(kSource) + " is longer than a " + std::string(what) +
                      " can be (" + std::to_string(kTokenLimit / 1024) + " KiB)");
  }
  return TokenIn(line, kSource, what);
}

}  // namespace corbastrine::ctl
