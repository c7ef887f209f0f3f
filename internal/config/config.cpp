/*
 * Supplies the settings a new node starts with.
 */
#include "internal/config/config.h"

namespace corbastrine::config {

// With constinit the value is set before any dynamic initialisation, so other static initialisers
// can read it.
constinit const std::string_view DefaultBaseURL = CORBASTRINE_DEFAULT_BASE_URL;

Config DefaultConfig() {
  Config cfg;
  cfg.CPU.Cap = 0.5;
  cfg.GPU.Enabled = false;
  cfg.GPU.Vendor = "unknown";
  cfg.GPU.Model = "unknown";
  cfg.API.BaseURL = std::string(DefaultBaseURL);
  return cfg;
}

}  // namespace corbastrine::config
