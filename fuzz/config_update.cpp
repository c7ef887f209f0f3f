// A POST /config body's decoding and its application to the configuration:
// whatever is posted, the result holds only acceptable settings and writes
// back and reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "internal/agent/config_changes.h"
#include "internal/config/config_json.h"
#include "internal/text/space.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  using fuzz::Require;

  const std::optional<agent::ConfigChanges> changes =
      agent::DecodeChanges(fuzz::AsText(data, size));
  if (!changes) return 0;

  config::Config cfg = config::DefaultConfig();
  agent::ApplyChanges(*changes, cfg);
  Require(cfg.CPU.Cap > 0 && cfg.CPU.Cap <= 1, "the CPU cap stays within (0, 1]");
  Require(!cfg.API.BaseURL.empty(), "the base URL never becomes empty");
  Require(text::TrimSpace(cfg.NodeID) == cfg.NodeID && text::TrimSpace(cfg.Token) == cfg.Token &&
              text::TrimSpace(cfg.Payout) == cfg.Payout,
          "identifier, token and payout address carry no surrounding white space");

  const bool all_utf8 = fuzz::IsValidUTF8(cfg.NodeID) && fuzz::IsValidUTF8(cfg.Token) &&
                        fuzz::IsValidUTF8(cfg.Payout) && fuzz::IsValidUTF8(cfg.API.BaseURL);
  const base::Result<std::string> written = config::Encode(cfg);
  Require(written.has_value(), "the updated configuration encodes");
  const base::Result<config::Config> reread = config::Decode(*written);
  Require(reread.has_value(), "an encoded configuration decodes");
  const base::Result<std::string> rewritten = config::Encode(*reread);
  Require(rewritten.has_value(), "a configuration read back encodes");
  // Bytes that are not UTF-8 are written as escaped replacement characters,
  // which read back as real ones: such text changes once, then stays.
  if (all_utf8) {
    Require(*reread == cfg, "the configuration reads back equal");
    Require(*rewritten == *written, "encoding is stable");
  }
  const base::Result<config::Config> settled = config::Decode(*rewritten);
  Require(settled.has_value() && *settled == *reread, "a rewritten configuration reads back equal");
  const base::Result<std::string> resettled = config::Encode(*settled);
  Require(resettled.has_value() && *resettled == *rewritten, "encoding settles after one round");
  return 0;
}
