// LookUpAddresses (network_probe.h) through the HTTP client's own lookups,
// so that a resolver that never answers holds at most one thread however
// often the check is run.
#include <stop_token>

#include "internal/diagnosis/network_probe.h"
#include "internal/httpclient/name_lookup.h"

namespace corbastrine::diagnosis {

base::Result<std::vector<std::string>> LookUpAddresses(const std::string& host,
                                                       Clock::time_point deadline) {
  static httpclient::NameLookup lookup;
  return lookup.Resolve(host, deadline, std::stop_token());
}

}  // namespace corbastrine::diagnosis
