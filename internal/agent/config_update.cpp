#include <optional>
#include <string>

#include "internal/agent/config_changes.h"
#include "internal/agent/endpoints.h"
#include "internal/agent/write_json.h"
#include "internal/config/config_file.h"

namespace corbastrine::agent {
namespace {

Response PlainText(int status, std::string body) {
  Response w;
  w.status = status;
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.body = std::move(body);
  return w;
}

}  // namespace

Response HandleConfig(const Request& r, const ConfigUpdate& update) {
  if (r.method != "POST") {
    Response w;
    w.status = 405;
    return w;
  }

  const std::optional<ConfigChanges> changes =
      DecodeChanges(std::string_view(r.body).substr(0, kConfigBodyLimit));
  if (!changes) return PlainText(400, "bad json");

  // The probe may take seconds; it runs before the lock so that it does not
  // queue other updates behind it.
  const hwdetect::HWInfo probed = update.probe.Detect();

  std::lock_guard lock(update.update_lock);
  // A missing or malformed file is replaced by the defaults plus the changes.
  config::Config cfg = config::Load(update.cfg_path).value_or(config::DefaultConfig());
  ApplyChanges(*changes, cfg);
  cfg.GPU.Vendor = probed.GPU.Vendor;
  cfg.GPU.Model = probed.GPU.Model;
  if (!config::Save(update.cfg_path, &cfg)) return PlainText(500, "save failed");
  return OkReply();
}

}  // namespace corbastrine::agent
