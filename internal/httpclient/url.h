// What the agent needs to know of a URL before it is sent anywhere, and how
// one is shown in messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corbastrine::httpclient {

// The scheme of `url` when this platform's HTTP client takes it as an
// absolute URL (an http or https URL must name a host); nullopt otherwise.
std::optional<std::string> AbsoluteURLScheme(const std::string& url);

// `url` as every place shows it (the log, errors, /status, /health, the
// command line; the page shows what /status gives): a password it holds is
// masked ("user:***@host"), by one rule on both systems that needs no
// parser, so that a URL no parser can read is masked too: what stands
// between the scheme's "://" (or the start) and the last '@' is a user and
// a password when it holds a ':' and the user has none of "/?#". Any other
// text is shown as it is.
std::string ShownURL(std::string_view url);
// `text` with every URL in it (from its scheme to a quote, white space or
// the end) shown as ShownURL shows it: for messages that quote a URL.
std::string ShownURLs(std::string_view text);
// `text` with every URL in it cut to its scheme, host and port: for a line
// every account may read, where the path and query (which name the node)
// and a user name do not belong.
std::string URLOrigins(std::string_view text);

}  // namespace corbastrine::httpclient
