#include "internal/config/config_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "internal/config/config_file.h"
#include "internal/config/config_json.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::config {
namespace {

using ::corbastrine::test_support::TempDir;
using ::corbastrine::test_support::WriteFile;

Config WithNode(std::string node_id) {
  Config cfg = DefaultConfig();
  cfg.NodeID = std::move(node_id);
  return cfg;
}

// Writes `cfg` over the file's own bytes, keeping the file (its inode).
void RewriteInPlace(const std::string& path, const Config& cfg) {
  // A failed ASSERT here returns from this helper only; the calling test carries on with the file
  // unchanged.
  base::Result<std::string> bytes = Encode(cfg);
  ASSERT_TRUE(bytes);
  WriteFile(path, *bytes);
}

// Drops the error, so two failed loads compare equal whatever their messages say.
std::optional<Config> AsOptional(const base::Result<Config>& r) {
  return r ? std::optional<Config>(*r) : std::nullopt;
}

TEST(ConfigCacheTest, EveryLoadShowsTheFileAsItIsNow) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  // Trusted at once, so that the kept copy is in play from the first read.
  ConfigCache cache(path, std::chrono::nanoseconds(0));
  const Config first = WithNode("first");
  ASSERT_TRUE(Save(path, first));

  struct Step {
    const char* change;
    std::function<void()> make;
  };
  const Step steps[] = {
      {"unchanged", [] {}},
      {"replaced by a save",
       [&] {
         const Config second = WithNode("second");
         ASSERT_TRUE(Save(path, second));
       }},
      {"rewritten in place", [&] { RewriteInPlace(path, WithNode("a longer third")); }},
      {"removed", [&] { std::filesystem::remove(path); }},
      {"malformed", [&] { WriteFile(path, "{\"node_id\":"); }},
      {"restored", [&] { RewriteInPlace(path, WithNode("fourth")); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.make();
    const std::optional<Config> expected = AsOptional(Load(path));
    EXPECT_EQ(AsOptional(cache.Load()), expected);
    EXPECT_EQ(AsOptional(cache.Load()), expected);  // the second from what was kept
  }
}

TEST(ConfigCacheTest, AFileChangedMomentsAgoIsReadAgainEvenWhenItsLengthIsTheSame) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  ConfigCache cache(path);
  // "aaaa" and "bbbb" give files of the same size, and both writes may fall within one tick of the
  // file's timestamp, so neither can be relied on to show the change.
  RewriteInPlace(path, WithNode("aaaa"));
  ASSERT_TRUE(cache.Load());
  RewriteInPlace(path, WithNode("bbbb"));
  base::Result<Config> loaded = cache.Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->NodeID, "bbbb");
}

}  // namespace
}  // namespace corbastrine::config
