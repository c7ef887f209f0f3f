// CheckTLS (network_probe.h) on Windows: not made here yet. The poll that
// follows it goes through WinHTTP's own handshake, with the system's
// certificate store, and says what that handshake found.
#include "internal/diagnosis/network_probe.h"

namespace corbastrine::diagnosis {

base::Result<TLSFacts> CheckTLS(const TLSPath& /*path*/, const httpclient::TLSTrust& /*trust*/,
                                Clock::time_point /*deadline*/) {
  return base::Fail("not checked on this system");
}

}  // namespace corbastrine::diagnosis
