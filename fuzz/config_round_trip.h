// The property both configuration targets check: whatever configuration
// they arrive at writes, reads back as itself, and writes the same again.
#pragma once

#include <string>

#include "fuzz/check.h"
#include "internal/config/config_json.h"

namespace corbastrine::fuzz {

inline bool AllTextValid(const config::Config& c) {
  return IsValidUTF8(c.NodeID) && IsValidUTF8(c.Token) && IsValidUTF8(c.Payout) &&
         IsValidUTF8(c.GPU.Vendor) && IsValidUTF8(c.GPU.Model) && IsValidUTF8(c.API.BaseURL);
}

// `what` names the configuration in the message when it does not encode.
inline void RequireRoundTrip(const config::Config& cfg, const char* what) {
  const base::Result<std::string> written = config::Encode(cfg);
  Require(written.has_value(), what);
  const base::Result<config::Config> reread = config::Decode(*written);
  Require(reread.has_value(), "an encoded configuration decodes");
  const base::Result<std::string> rewritten = config::Encode(*reread);
  Require(rewritten.has_value(), "a configuration read back encodes");
  // Bytes that are not UTF-8 are written as escaped replacement characters,
  // which read back as real ones: such text changes once, then stays.
  if (AllTextValid(cfg)) {
    Require(*reread == cfg, "the configuration reads back equal");
    Require(*rewritten == *written, "encoding is stable");
  }
  const base::Result<config::Config> settled = config::Decode(*rewritten);
  Require(settled.has_value() && *settled == *reread, "a rewritten configuration reads back equal");
  const base::Result<std::string> resettled = config::Encode(*settled);
  Require(resettled.has_value() && *resettled == *rewritten, "encoding settles after one round");
}

}  // namespace corbastrine::fuzz
