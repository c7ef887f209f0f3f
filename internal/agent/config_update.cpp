#include <optional>
#include <string>
#include <utility>

#include "internal/agent/config_changes.h"
#include "internal/agent/endpoints.h"
#include "internal/agent/replies.h"
#include "internal/agent/write_json.h"
#include "internal/config/config_file.h"
#include "internal/logging/logger.h"

namespace corbastrine::agent {
namespace {

// Merges the changes and the probed GPU into the file. Holding the update
// lock from load to save keeps another update's change from being lost.
Response SaveUpdate(const ConfigChanges& changes, const hwdetect::HWInfo& probed,
                    const ConfigUpdate& update) REQUIRES(update.mu) {
  // A missing or malformed file is replaced by the defaults plus the changes.
  config::Config cfg = config::Load(update.cfg_path).value_or(config::DefaultConfig());
  ApplyChanges(changes, cfg);
  cfg.GPU.Vendor = probed.GPU.Vendor;
  cfg.GPU.Model = probed.GPU.Model;
  if (base::Status saved = config::Save(update.cfg_path, cfg); !saved) {
    // The client hears only that the save failed; the operator reads why in
    // the log. The reason names the file and the step, never a setting's
    // value.
    logging::Log("config update: save failed: " + saved.error().message);
    return PlainText(500, "save failed");
  }
  return OkReply();
}

}  // namespace

void HandleConfig(const Request& r, const ConfigUpdate& update, Responder reply) {
  if (r.method != "POST") return reply(MethodNotAllowed());

  std::optional<ConfigChanges> changes =
      DecodeChanges(std::string_view(r.body).substr(0, kConfigBodyLimit));
  if (!changes) return reply(PlainText(400, "bad json"));

  // The probe may take seconds; it runs before the lock so that it does not
  // queue other updates behind it, and an update waiting for it holds no
  // thread.
  update.probe.Detect(
      [changes = std::move(*changes), update, reply](const hwdetect::HWInfo& probed) {
        Response saved;
        {
          const base::MutexLock lock(update.mu);
          saved = SaveUpdate(changes, probed, update);
        }
        reply(std::move(saved));
      });
}

}  // namespace corbastrine::agent
