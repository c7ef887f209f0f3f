// POST /config: merges the posted settings into the configuration file.
// Updates hold `mu` from load to save, so concurrent updates of different
// settings all keep their change; the hardware probe runs before the lock is
// taken, and updates that wait for a probe together share it; `reply` is
// called once the update is saved, from the thread that probed. Other
// methods get 405.
//
// Example:
//   HandleConfig(request, {cfg_path, update_probe, mu}, std::move(responder));
#pragma once

#include <cstddef>
#include <string>

#include "internal/base/mutex.h"
#include "internal/httpserver/http_types.h"
#include "internal/hwdetect/shared_probe.h"

namespace corbastrine::controlapi {

// Bytes of a /config body that are decoded at most.
inline constexpr std::size_t kConfigBodyLimit = 1 << 20;

struct ConfigUpdate {
  const std::string& cfg_path;
  hwdetect::SharedProbe& probe;
  base::Mutex& mu;
};
void HandleConfig(const httpserver::Request& r, const ConfigUpdate& update,
                  httpserver::Responder reply);

}  // namespace corbastrine::controlapi
