// The rules a change of the settings is held to, and how a change is made:
// one validator and one merge for all that change them. The agent's control
// API (POST /config) decodes a body and merges it here; the command line and
// the installer check what a person typed against the same rules in their
// stricter mode before they send or save it.
//
// Example:
//   std::optional<ConfigChanges> changes = DecodeChanges(R"({"cpu_cap": 0.75})");
//   if (!changes) return PlainText(400, "bad json");
//   ApplyChanges(*changes, cfg);   // cfg.CPU.Cap == 0.75
//   BaseURLAllowed("jobs.example.net", Strictness::kStrict)   // false: not absolute
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/config/config.h"

namespace corbastrine::config {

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

// How strictly a base URL is judged. The agent takes any non-empty text
// verbatim (kAgent), as it always has: what a tool posted is what it keeps.
// The command line and the installer, which speak for a person typing, take
// only an absolute http or https URL (kStrict), so that a slip is caught
// where it is made.
enum class Strictness { kAgent, kStrict };

// A CPU share: a number greater than 0 and at most 1 (never NaN).
bool CPUCapAllowed(double cap);
// A base URL under `strictness`.
bool BaseURLAllowed(const std::string& url, Strictness strictness);
// The node identifier, token and payout address as kept: without the white
// space around them (text::TrimSpace); "" for text that is only that.
std::string TrimmedText(std::string_view text);

// The members of a body that is a JSON object or `null` (no change); nullopt
// for anything else, and for a body holding a number beyond the double range
// anywhere. Names match exactly, case included.
std::optional<ConfigChanges> DecodeChanges(std::string_view body);

// Applies each change on its own, under the agent's rules: a base URL that
// BaseURLAllowed(kAgent), verbatim; the node identifier, token and payout
// address as TrimmedText gives them; a CPU cap that CPUCapAllowed; the GPU
// preference. Anything else is ignored.
void ApplyChanges(const ConfigChanges& changes, Config& cfg);

}  // namespace corbastrine::config
