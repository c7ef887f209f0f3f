// The connection check itself: walks the layers from the agent's side, with
// its own settings, proxy, trust and token, from the settings file to one
// real poll through the runner. Blocks for at most the sum of its bounds
// (a few seconds a layer, and the poll's own limit).
//
// Example:
//   Diagnosis d = Walk({.cfg_path = cfg_path, .default_base_url = config::DefaultBaseURL,
//                       .trust = trust, .environment = platform::GetEnvironmentValue,
//                       .poll = [&] { return runner.PollNow(std::chrono::seconds(25)); }});
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/base/error.h"
#include "internal/diagnosis/diagnosis.h"
#include "internal/httpclient/http_client.h"
#include "internal/httpclient/proxy_environment.h"
#include "internal/worker/runner.h"

namespace corbastrine::diagnosis {

struct WalkOptions {
  std::string cfg_path;
  std::string default_base_url;
  // The trust the job service's client has.
  httpclient::TLSTrust trust;
  // Where the proxy variables are read, as the client reads them.
  httpclient::VariableLookup environment;
  // One real poll, recorded like any other (Runner::PollNow).
  std::function<base::Result<worker::CheckedPoll>()> poll;
  // Each network layer's bound: the lookup, the connections, the handshake.
  std::chrono::milliseconds step_limit{5000};
};

Diagnosis Walk(const WalkOptions& options);

}  // namespace corbastrine::diagnosis
