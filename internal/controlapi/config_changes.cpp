/*
 * Turns a posted JSON body into a set of optional changes and writes them into a configuration.
 * DecodeChanges judges only JSON types, so a member of the wrong type looks the same as a missing
 * one; ApplyChanges judges values, and a setting whose change is absent keeps what it had.
 */
#include "internal/controlapi/config_changes.h"

#include <boost/json.hpp>

#include "internal/config/json_read.h"
#include "internal/text/space.h"

namespace corbastrine::controlapi {
namespace json = boost::json;
namespace {

std::optional<std::string> StringMember(const json::object& body, std::string_view name) {
  auto it = body.find(name);
  if (it == body.end() || !it->value().is_string()) return std::nullopt;
  const json::string& s = it->value().get_string();
  return std::string(s.data(), s.size());
}

std::string Trimmed(const std::string& s) { return std::string(text::TrimSpace(s)); }

}  // namespace

std::optional<ConfigChanges> DecodeChanges(std::string_view body) {
  const base::Result<json::value> v = config::ReadJSON(body);
  if (!v) return std::nullopt;
  ConfigChanges changes;
  if (v->is_null()) return changes;
  if (!v->is_object()) return std::nullopt;

  const json::object& object = v->get_object();
  changes.api_base_url = StringMember(object, "api_base_url");
  changes.node_id = StringMember(object, "node_id");
  changes.token = StringMember(object, "token");
  changes.payout_address = StringMember(object, "payout_address");
  // Whole numbers count too: 1 becomes 1.0. The range is left to ApplyChanges, so 7 is kept here
  // and dropped there.
  if (auto it = object.find("cpu_cap"); it != object.end() && it->value().is_number()) {
    changes.cpu_cap = it->value().to_number<double>();
  }
  if (auto it = object.find("gpu_enabled"); it != object.end() && it->value().is_bool()) {
    changes.gpu_enabled = it->value().get_bool();
  }
  return changes;
}

void ApplyChanges(const ConfigChanges& changes, config::Config& cfg) {
  if (changes.api_base_url && !changes.api_base_url->empty()) {
    cfg.API.BaseURL = *changes.api_base_url;
  }
  // Unlike the base URL above, an empty or blank text is taken here: a token of two spaces clears
  // the stored one.
  if (changes.node_id) cfg.NodeID = Trimmed(*changes.node_id);
  if (changes.token) cfg.Token = Trimmed(*changes.token);
  if (changes.payout_address) cfg.Payout = Trimmed(*changes.payout_address);
  if (changes.cpu_cap && *changes.cpu_cap > 0 && *changes.cpu_cap <= 1) {
    cfg.CPU.Cap = *changes.cpu_cap;
  }
  if (changes.gpu_enabled) cfg.GPU.Enabled = *changes.gpu_enabled;
}

}  // namespace corbastrine::controlapi
