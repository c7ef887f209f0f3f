// What the agent needs to know of a URL before it is sent anywhere.
#pragma once

#include <optional>
#include <string>

namespace corbastrine::platform {

// The scheme of `url` when this platform's HTTP client takes it as an
// absolute URL (an http or https URL must name a host); nullopt otherwise.
std::optional<std::string> AbsoluteUrlScheme(const std::string& url);

}  // namespace corbastrine::platform
