#include "internal/config/config_cache.h"

#include <utility>

#include "internal/config/config_file.h"
#include "internal/config/config_json.h"

namespace corbastrine::config {

ConfigCache::ConfigCache(std::string path, std::chrono::nanoseconds settled_after)
    : path_(std::move(path)), settled_after_(settled_after) {}

base::Result<Config> ConfigCache::Load() {
  // The version is read before the content: content read afterwards is at
  // least that new, and a change in between shows as a new version next time.
  const std::optional<platform::FileVersion> version =
      platform::SettledFileVersion(path_, settled_after_);
  if (version) {
    const base::MutexLock lock(mu_);
    if (version_ == version) return kept_;
  }
  base::Result<std::string> text = ReadText(path_);
  if (!text) {
    // Not kept: a failure to open or read may be of the moment (no
    // descriptor left, say) rather than of the file. The ones that are of
    // the file (not a regular file, too large) cost an open and no read.
    const base::MutexLock lock(mu_);
    version_.reset();
    return std::unexpected(text.error());
  }
  // What the text decodes to, a failure included, holds as long as the file
  // is unchanged: a malformed file is not decoded again on every request.
  base::Result<Config> decoded = Decode(*text);
  const base::MutexLock lock(mu_);
  if (version) {
    version_ = version;
    kept_ = decoded;
  } else {
    version_.reset();
  }
  return decoded;
}

}  // namespace corbastrine::config
