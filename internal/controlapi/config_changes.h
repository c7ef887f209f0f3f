// What a POST /config body asks to change, and how the change is made.
// Decoding and applying are apart from the endpoint's file and probe work so
// that they can be exercised on their own.
//
// Example:
//   std::optional<ConfigChanges> changes = DecodeChanges(R"({"cpu_cap": 0.75})");
//   if (!changes) return PlainText(400, "bad json");
//   ApplyChanges(*changes, cfg);   // cfg.CPU.Cap == 0.75
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/config/config.h"

namespace corbastrine::controlapi {

// The recognised members of a body that held a value of their JSON type (the
// last occurrence when a name repeats). Whether a value is acceptable is
// ApplyChanges's concern.
struct ConfigChanges {
  std::optional<std::string> api_base_url;
  std::optional<std::string> node_id;
  std::optional<std::string> token;
  std::optional<std::string> payout_address;
  std::optional<double> cpu_cap;
  std::optional<bool> gpu_enabled;
};

// The members of a body that is a JSON object or `null` (no change); nullopt
// for anything else, and for a body holding a number beyond the double range
// anywhere. Names match exactly, case included.
std::optional<ConfigChanges> DecodeChanges(std::string_view body);

// Applies each change on its own: a non-empty base URL verbatim; the node
// identifier, token and payout address without surrounding white space; a
// CPU cap in (0, 1]; the GPU preference. Anything else is ignored.
void ApplyChanges(const ConfigChanges& changes, config::Config& cfg);

}  // namespace corbastrine::controlapi
