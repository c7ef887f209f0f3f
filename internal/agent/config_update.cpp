#include <boost/json.hpp>
#include <cmath>
#include <optional>
#include <string>

#include "internal/agent/endpoints.h"
#include "internal/agent/write_json.h"
#include "internal/config/config_file.h"
#include "internal/text/space.h"

namespace corbastrine::agent {
namespace json = boost::json;
namespace {

Response PlainText(int status, std::string body) {
  Response w;
  w.status = status;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = std::move(body);
  return w;
}

bool AllFinite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!AllFinite(e)) return false;
      return true;
    case json::kind::object:
      for (const auto& m : v.get_object())
        if (!AllFinite(m.value())) return false;
      return true;
    default:
      return true;
  }
}

// The posted members, or none when the body is not a JSON object or null.
// Numbers beyond the double range make the whole body undecodable.
std::optional<json::object> DecodeChanges(std::string_view body) {
  json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = 512;
  boost::system::error_code ec;
  json::value v = json::parse(body, ec, {}, options);
  if (ec || !AllFinite(v)) return std::nullopt;
  if (v.is_null()) return json::object();
  if (!v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

const json::string* StringMember(const json::object& changes, std::string_view name) {
  auto it = changes.find(name);
  return it != changes.end() && it->value().is_string() ? &it->value().get_string() : nullptr;
}

std::string Trimmed(const json::string& s) {
  return std::string(text::TrimSpace(std::string_view(s.data(), s.size())));
}

// Each member on its own; a value of another type or out of range is ignored.
void Apply(const json::object& changes, config::Config& cfg) {
  if (auto* s = StringMember(changes, "api_base_url"); s && !s->empty()) {
    cfg.API.BaseURL.assign(s->data(), s->size());
  }
  if (auto* s = StringMember(changes, "node_id")) cfg.NodeID = Trimmed(*s);
  if (auto* s = StringMember(changes, "token")) cfg.Token = Trimmed(*s);
  if (auto* s = StringMember(changes, "payout_address")) cfg.Payout = Trimmed(*s);
  if (auto it = changes.find("cpu_cap"); it != changes.end() && it->value().is_number()) {
    const double cap = it->value().to_number<double>();
    if (cap > 0 && cap <= 1) cfg.CPU.Cap = cap;
  }
  if (auto it = changes.find("gpu_enabled"); it != changes.end() && it->value().is_bool()) {
    cfg.GPU.Enabled = it->value().get_bool();
  }
}

}  // namespace

Response HandleConfig(const Request& r, const ConfigUpdate& update) {
  if (r.method != "POST") {
    Response w;
    w.status = 405;
    return w;
  }

  std::optional<json::object> changes =
      DecodeChanges(std::string_view(r.body).substr(0, kConfigBodyLimit));
  if (!changes) return PlainText(400, "bad json");

  // The probe may take seconds; it runs before the lock so that it does not
  // queue other updates behind it.
  const hwdetect::HWInfo probed = hwdetect::Detect(update.probe);

  std::lock_guard lock(update.update_lock);
  // A missing or malformed file is replaced by the defaults plus the changes.
  config::Config cfg = config::Load(update.cfg_path).value_or(config::DefaultConfig());
  Apply(*changes, cfg);
  cfg.GPU.Vendor = probed.GPU.Vendor;
  cfg.GPU.Model = probed.GPU.Model;
  if (!config::Save(update.cfg_path, &cfg)) return PlainText(500, "save failed");
  return OkReply();
}

}  // namespace corbastrine::agent
