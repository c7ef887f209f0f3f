// A POST /config body's decoding and its application to the configuration:
// whatever is posted, the result holds only acceptable settings and writes
// back and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/check.h"
#include "fuzz/config_round_trip.h"
#include "internal/config/config_changes.h"
#include "internal/config/config_json.h"
#include "internal/text/space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  using fuzz::Require;

  const std::optional<config::ConfigChanges> changes =
      config::DecodeChanges(fuzz::AsText(data, size));
  if (!changes) return 0;

  config::Config cfg = config::DefaultConfig();
  config::ApplyChanges(*changes, cfg);
  Require(cfg.CPU.Cap > 0 && cfg.CPU.Cap <= 1, "the CPU cap stays within (0, 1]");
  Require(!cfg.API.BaseURL.empty(), "the base URL never becomes empty");
  Require(text::TrimSpace(cfg.NodeID) == cfg.NodeID && text::TrimSpace(cfg.Token) == cfg.Token &&
              text::TrimSpace(cfg.Payout) == cfg.Payout,
          "identifier, token and payout address carry no surrounding white space");

  fuzz::RequireRoundTrip(cfg, "the updated configuration encodes");
  return 0;
}
