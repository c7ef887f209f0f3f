#include "internal/ctl/token_input.h"

namespace corbastrine::ctl {

base::Result<std::string> TokenIn(std::string_view text, std::string_view source) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == line.npos) {
    return base::Fail("no token in " + std::string(source));
  }
  return std::string(line);
}

base::Result<std::string> ReadTokenLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  return TokenIn(line, "the first line of standard input");
}

}  // namespace corbastrine::ctl
