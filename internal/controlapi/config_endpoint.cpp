#include "internal/controlapi/config_endpoint.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/config/config_changes.h"
#include "internal/config/config_file.h"
#include "internal/controlapi/write_json.h"
#include "internal/httpserver/replies.h"
#include "internal/logging/logger.h"

namespace corbastrine::controlapi {
namespace {

// Merges the changes and the probed GPU into the file. Holding the update
// lock from load to save keeps another update's change from being lost.
httpserver::Response SaveUpdate(const config::ConfigChanges& changes,
                                const hwdetect::HWInfo& probed, const ConfigUpdate& update)
    CORBASTRINE_REQUIRES(update.mu) {
  // A missing or malformed file is replaced by the defaults plus the changes.
  config::Config cfg = config::Load(update.cfg_path).value_or(config::DefaultConfig());
  config::ApplyChanges(changes, cfg);
  cfg.GPU.Vendor = probed.GPU.Vendor;
  cfg.GPU.Model = probed.GPU.Model;
  if (base::Status saved = config::Save(update.cfg_path, cfg); !saved) {
    // The client hears only that the save failed; the operator reads why in
    // the log. The reason names the file and the step, never a setting's
    // value.
    logging::Log("config update: save failed: " + saved.error().message);
    return httpserver::PlainText(500, "save failed");
  }
  return OkReply();
}

}  // namespace

void HandleConfig(const httpserver::Request& r, const ConfigUpdate& update,
                  httpserver::Responder reply) {
  if (r.method != "POST") return reply(httpserver::MethodNotAllowed());

  std::optional<config::ConfigChanges> changes =
      config::DecodeChanges(std::string_view(r.body).substr(0, kConfigBodyLimit));
  if (!changes) return reply(httpserver::PlainText(400, "bad json"));

  // The probe may take seconds; it runs before the lock so that it does not
  // queue other updates behind it, and an update waiting for it holds no
  // thread.
  update.probe.Detect(
      [changes = std::move(*changes), update, reply](const hwdetect::HWInfo& probed) {
        httpserver::Response saved;
        {
          const base::MutexLock lock(update.mu);
          saved = SaveUpdate(changes, probed, update);
        }
        reply(std::move(saved));
      });
}

}  // namespace corbastrine::controlapi
