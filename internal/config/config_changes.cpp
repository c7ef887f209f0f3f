#include "internal/config/config_changes.h"

#include <boost/json.hpp>

#include "internal/config/json_read.h"
#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/url.h"
#include "internal/text/space.h"

namespace corbastrine::config {
namespace json = boost::json;
namespace {

std::optional<std::string> StringMember(const json::object& body, std::string_view name) {
  auto it = body.find(name);
  if (it == body.end() || !it->value().is_string()) return std::nullopt;
  const json::string& s = it->value().get_string();
  return std::string(s.data(), s.size());
}

}  // namespace

bool CPUCapAllowed(double cap) { return cap > 0 && cap <= 1; }

bool BaseURLAllowed(const std::string& url, Strictness strictness) {
  if (url.empty()) return false;
  if (strictness == Strictness::kAgent) return true;
  const std::optional<std::string> scheme = httpclient::AbsoluteURLScheme(url);
  return scheme && httpclient::IsHTTPScheme(*scheme);
}

std::string TrimmedText(std::string_view text) { return std::string(text::TrimSpace(text)); }

std::optional<ConfigChanges> DecodeChanges(std::string_view body) {
  const base::Result<json::value> v = ReadJSON(body);
  if (!v) return std::nullopt;
  ConfigChanges changes;
  if (v->is_null()) return changes;
  if (!v->is_object()) return std::nullopt;

  const json::object& object = v->get_object();
  changes.api_base_url = StringMember(object, "api_base_url");
  changes.node_id = StringMember(object, "node_id");
  changes.token = StringMember(object, "token");
  changes.payout_address = StringMember(object, "payout_address");
  if (auto it = object.find("cpu_cap"); it != object.end() && it->value().is_number()) {
    changes.cpu_cap = it->value().to_number<double>();
  }
  if (auto it = object.find("gpu_enabled"); it != object.end() && it->value().is_bool()) {
    changes.gpu_enabled = it->value().get_bool();
  }
  return changes;
}

void ApplyChanges(const ConfigChanges& changes, Config& cfg) {
  if (changes.api_base_url && BaseURLAllowed(*changes.api_base_url, Strictness::kAgent)) {
    cfg.API.BaseURL = *changes.api_base_url;
  }
  if (changes.node_id) cfg.NodeID = TrimmedText(*changes.node_id);
  if (changes.token) cfg.Token = TrimmedText(*changes.token);
  if (changes.payout_address) cfg.Payout = TrimmedText(*changes.payout_address);
  if (changes.cpu_cap && CPUCapAllowed(*changes.cpu_cap)) cfg.CPU.Cap = *changes.cpu_cap;
  if (changes.gpu_enabled) cfg.GPU.Enabled = *changes.gpu_enabled;
}

}  // namespace corbastrine::config
