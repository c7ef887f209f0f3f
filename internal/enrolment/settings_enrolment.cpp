#include "internal/enrolment/settings_enrolment.h"

#include "internal/config/config_file.h"
#include "internal/platform/files/files.h"

namespace corbastrine::enrolment {

void ApplyEnrolment(const Enrolment& e, config::Config& cfg) {
  if (e.node_id) cfg.NodeID = *e.node_id;
  if (e.token) cfg.Token = *e.token;
  if (e.payout_address) cfg.Payout = *e.payout_address;
  if (e.api_base_url) cfg.API.BaseURL = *e.api_base_url;
  if (e.cpu_cap) cfg.CPU.Cap = *e.cpu_cap;
  if (e.gpu_enabled) cfg.GPU.Enabled = *e.gpu_enabled;
}

base::Status SaveEnrolment(const std::string& path, const Enrolment& e,
                           const std::string& owner_sid) {
  config::Config cfg = config::DefaultConfig();
  if (platform::HasFileStatus(path)) {
    base::Result<config::Config> loaded = config::Load(path);
    if (!loaded) {
      return base::Fail("the settings file " + path + " does not load (" + loaded.error().message +
                        "); repair or remove it, then install again");
    }
    cfg = std::move(*loaded);
  }
  ApplyEnrolment(e, cfg);
  if (base::Status saved = config::Save(path, cfg, owner_sid); !saved) {
    return base::Fail("saving the settings: " + saved.error().message);
  }
  return base::Ok();
}

}  // namespace corbastrine::enrolment
