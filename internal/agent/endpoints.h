// The control API's endpoints, as plain handlers over the agent's parts.
#pragma once

#include <cstddef>
#include <string>

#include "internal/agent/http_types.h"
#include "internal/base/mutex.h"
#include "internal/config/config_cache.h"
#include "internal/hwdetect/hwinfo.h"
#include "internal/hwdetect/shared_probe.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace corbastrine::agent {

// Bytes of the log file that /logs serves at most: its tail.
inline constexpr std::size_t kLogTailBytes = 200000;
// Bytes of a /config body that are decoded at most.
inline constexpr std::size_t kConfigBodyLimit = 1 << 20;

// POST /start and POST /stop: start or stop polling; other methods 405.
Response HandleStart(const Request& r, worker::Runner& runner);
Response HandleStop(const Request& r, worker::Runner& runner);

// /logs, any method: the last kLogTailBytes of the log file, cut by bytes;
// an empty body when it cannot be read.
Response HandleLogs(const std::string& log_path);

// /status, any method: the node's whole state as one JSON object.
struct StatusSources {
  config::ConfigCache& config;
  const hwdetect::HWInfo& hw;
  const worker::Runner& runner;
  const worker::State& state;
};
Response HandleStatus(const StatusSources& sources);

// POST /config: merges the posted settings into the configuration file.
// Updates hold `mu` from load to save, so concurrent updates of
// different settings all keep their change; the hardware probe runs before
// the lock is taken, and updates that wait for a probe together share it;
// `reply` is called once the update is saved, from the thread that probed.
struct ConfigUpdate {
  const std::string& cfg_path;
  hwdetect::SharedProbe& probe;
  base::Mutex& mu;
};
void HandleConfig(const Request& r, const ConfigUpdate& update, Responder reply);

}  // namespace corbastrine::agent
