// What the agent needs to know of a URL before it is sent anywhere, and how
// one is shown in messages.
#pragma once

#include <optional>
#include <string>

namespace corbastrine::httpclient {

// The scheme of `url` when this platform's HTTP client takes it as an
// absolute URL (an http or https URL must name a host); nullopt otherwise.
std::optional<std::string> AbsoluteURLScheme(const std::string& url);

// `url` as errors and logs show it: a password it holds is masked ("***").
// A URL without one, or one this platform's parser cannot read, is shown as
// it is.
std::string ShownURL(const std::string& url);

}  // namespace corbastrine::httpclient
