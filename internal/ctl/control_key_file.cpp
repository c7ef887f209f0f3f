#include "internal/ctl/control_key_file.h"

#include <optional>

#include "internal/controlapi/access/control_key.h"
#include "internal/platform/files/secret_file.h"
#include "internal/text/ascii.h"

namespace corbastrine::ctl {

std::string ReadControlKey(const std::string& path) {
  base::Result<std::optional<std::string>> read = platform::ReadSecretFile(path, 4096);
  if (!read || !*read) return {};
  std::string& text = **read;
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  if (text.size() != 2 * controlapi::kControlKeyBytes) return {};
  for (const char c : text) {
    if (text::HexDigitValue(c) < 0) return {};
  }
  return text;
}

}  // namespace corbastrine::ctl
