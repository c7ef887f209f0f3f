// The configuration file as last read and decoded (or why it did not
// decode), read again only when the file has changed: for readers that ask
// many times a second (the status report), where opening and decoding the
// file each time would be most of the work.
//
// Example:
//   ConfigCache cache(path);
//   base::Result<Config> cfg = cache.Load();  // as config::Load(path)
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/mutex.h"
#include "internal/config/config.h"
#include "internal/platform/files/files.h"

namespace corbastrine::config {

class ConfigCache {
 public:
  // The file is trusted unchanged only once it has stood `settled_after`
  // (see platform::SettledFileVersion).
  explicit ConfigCache(std::string path,
                       std::chrono::nanoseconds settled_after = platform::kSettledAfter);

  // What config::Load(path) returns now. Safe from any thread.
  [[nodiscard]] base::Result<Config> Load();

 private:
  const std::string path_;
  const std::chrono::nanoseconds settled_after_;
  base::Mutex mu_;
  std::optional<platform::FileVersion> version_ CORBASTRINE_GUARDED_BY(mu_);  // of kept_, when kept
  // The decoded file, or why it did not decode.
  base::Result<Config> kept_ CORBASTRINE_GUARDED_BY(mu_);
};

}  // namespace corbastrine::config
