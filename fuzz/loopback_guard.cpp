// The loopback guard over arbitrary Host and Origin values: an origin passes
// exactly when its host part would pass as a Host.
#include "internal/httpserver/loopback_guard.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  const std::string_view input = fuzz::AsText(data, size);
  const bool host = httpserver::IsLoopbackHost(input);
  (void)httpserver::IsLoopbackOrigin(input);
  fuzz::Require(httpserver::IsLoopbackOrigin("http://" + std::string(input)) == host,
                "an origin passes exactly when its host does");
  return 0;
}
