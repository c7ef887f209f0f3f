#include "internal/config/config_cache.h"

#include <utility>

#include "internal/config/config_file.h"

namespace corbastrine::config {

ConfigCache::ConfigCache(std::string path, std::chrono::nanoseconds settled_after)
    : path_(std::move(path)), settled_after_(settled_after) {}

base::Result<Config> ConfigCache::Load() {
  // The version is read before the content: content read afterwards is at
  // least that new, and a change in between shows as a new version next time.
  const std::optional<platform::FileVersion> version =
      platform::SettledFileVersion(path_, settled_after_);
  if (version) {
    const std::lock_guard lock(mu_);
    if (version_ == version) return cfg_;
  }
  base::Result<Config> loaded = config::Load(path_);
  const std::lock_guard lock(mu_);
  if (loaded && version) {
    version_ = version;
    cfg_ = *loaded;
  } else {
    version_.reset();
  }
  return loaded;
}

}  // namespace corbastrine::config
