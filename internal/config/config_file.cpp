#include "internal/config/config_file.h"

#include "internal/config/config_json.h"
#include "internal/platform/files/atomic_file.h"
#include "internal/platform/files/files.h"

namespace corbastrine::config {

base::Result<std::string> ReadText(const std::string& path) {
  return platform::ReadWholeFile(path, kMaxFileBytes);
}

base::Result<Config> Load(const std::string& path) {
  base::Result<std::string> bytes = ReadText(path);
  if (!bytes) return std::unexpected(bytes.error());
  return Decode(*bytes);
}

base::Status Save(const std::string& path, const Config& cfg, const std::string& owner_account) {
  if (base::Status s = EnsureDir(path); !s) return s;
  base::Result<std::string> bytes = Encode(cfg);
  if (!bytes) return std::unexpected(bytes.error());
  return platform::ReplaceFile(path, *bytes, owner_account);
}

base::Status EnsureDir(const std::string& path) {
  // An exception thrown here becomes a failed Status, which Save returns like any other.
  try {
    const std::string dir = platform::ParentDirectory(path);
    if (dir.empty()) return base::Ok();
    return platform::MakeDirectories(dir, 0755);
  } catch (const std::exception& e) {
    return base::Fail(e.what());
  }
}

}  // namespace corbastrine::config
