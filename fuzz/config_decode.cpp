// The configuration file's decoding. Whatever a file holds, a record that
// decodes must write back and read back as itself, and writing is stable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "internal/config/config_json.h"

namespace corbastrine::fuzz {
namespace {

bool AllTextValid(const config::Config& c) {
  return IsValidUTF8(c.NodeID) && IsValidUTF8(c.Token) && IsValidUTF8(c.Payout) &&
         IsValidUTF8(c.GPU.Vendor) && IsValidUTF8(c.GPU.Model) && IsValidUTF8(c.API.BaseURL);
}

}  // namespace
}  // namespace corbastrine::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  using fuzz::Require;

  const base::Result<config::Config> decoded = config::Decode(fuzz::AsText(data, size));
  if (!decoded) return 0;

  const base::Result<std::string> written = config::Encode(*decoded);
  Require(written.has_value(), "a decoded configuration encodes");
  const base::Result<config::Config> reread = config::Decode(*written);
  Require(reread.has_value(), "an encoded configuration decodes");
  const base::Result<std::string> rewritten = config::Encode(*reread);
  Require(rewritten.has_value(), "a configuration read back encodes");
  // Bytes that are not UTF-8 are written as escaped replacement characters,
  // which read back as real ones: such text changes once, then stays.
  if (fuzz::AllTextValid(*decoded)) {
    Require(*reread == *decoded, "the configuration reads back equal");
    Require(*rewritten == *written, "encoding is stable");
  }
  const base::Result<config::Config> settled = config::Decode(*rewritten);
  Require(settled.has_value() && *settled == *reread, "a rewritten configuration reads back equal");
  const base::Result<std::string> resettled = config::Encode(*settled);
  Require(resettled.has_value() && *resettled == *rewritten, "encoding settles after one round");
  return 0;
}
