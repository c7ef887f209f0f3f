#include <cstdlib>

#include "internal/platform/process/environment.h"

namespace corbastrine::platform {

std::optional<std::string> GetEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace corbastrine::platform
