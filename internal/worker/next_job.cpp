#include "internal/worker/next_job.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <optional>
#include <string>

#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/url.h"
#include "internal/text/ascii.h"
#include "internal/text/percent.h"

namespace corbastrine::worker {

namespace {

// The string member `name`: the exactly named member when there is one,
// otherwise the last case-insensitive match that is a string. A member of
// another type is passed over.
std::string StringMember(const boost::json::object& object, std::string_view name) {
  if (const boost::json::value* exact = object.if_contains(name)) {
    const boost::json::string* s = exact->if_string();
    return s != nullptr ? std::string(*s) : "";
  }
  std::string found;
  for (const auto& member : object) {
    if (!text::EqualFoldASCII(member.key(), name)) continue;
    if (const boost::json::string* s = member.value().if_string()) found = *s;
  }
  return found;
}

}  // namespace

NextJob DecodeNextJob(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value value;
  try {
    value = boost::json::parse(body, ec);
  } catch (const std::exception&) {
    return {};  // out of memory or nesting too deep: no job
  }
  if (ec || !value.is_object()) return {};
  const boost::json::object& object = value.get_object();
  return NextJob{.JobID = StringMember(object, "jobId"), .Type = StringMember(object, "type")};
}

base::Result<std::string> NextJobURL(const config::Config& cfg, std::string_view default_base_url) {
  std::string_view base = cfg.API.BaseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) base = default_base_url;

  // Both the base and the whole URL must be absolute to the HTTP client's own
  // URL parser.
  const std::optional<std::string> scheme = httpclient::AbsoluteURLScheme(std::string(base));
  if (!scheme) return base::Fail("invalid base URL");
  if (!httpclient::IsHTTPScheme(*scheme)) {
    return base::Fail("unsupported base URL scheme \"" + *scheme + "\"");
  }
  std::string url =
      std::string(base) +
      "/worker/next?nodeId=" + text::PercentEncode(cfg.NodeID, text::IsUnreserved) +
      "&mode=" + text::PercentEncode(cfg.GPU.Enabled ? "gpu" : "cpu", text::IsUnreserved);
  if (!httpclient::AbsoluteURLScheme(url)) return base::Fail("invalid base URL");
  return url;
}

}  // namespace corbastrine::worker
