// The configuration file's decoding. Whatever a file holds, a record that
// decodes must write back and read back as itself, and writing is stable.
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "fuzz/config_round_trip.h"
#include "internal/config/config_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;

  const base::Result<config::Config> decoded = config::Decode(fuzz::AsText(data, size));
  if (!decoded) return 0;
  fuzz::RequireRoundTrip(*decoded, "a decoded configuration encodes");
  return 0;
}
