// Environment variables, as UTF-8 text on every system.
#pragma once

#include <optional>
#include <string>

namespace corbastrine::platform {

// The value of the variable `name`; nullopt when it is not set.
std::optional<std::string> GetEnvironmentValue(const std::string& name);

}  // namespace corbastrine::platform
