// The rules a change of the settings is held to: the agent's, which take
// what a tool posts as it is, and the stricter ones the command line and the
// installer check what a person typed against; and the merge of a change.
#include "internal/config/config_changes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace corbastrine::config {
namespace {

TEST(ConfigChangesTest, BaseURLsUnderEachStrictness) {
  struct Case {
    const char* url;
    bool agent;
    bool strict;
  };
  for (const Case c : {
           Case{"https://jobs.example.net", true, true},
           Case{"http://user:pw@127.0.0.1:8080/v1?x=1", true, true},
           Case{"jobs.example.net", true, false},
           Case{"ftp://jobs.example.net", true, false},
           Case{" https://jobs.example.net", true, false},
           Case{"", false, false},
       }) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(BaseURLAllowed(c.url, Strictness::kAgent), c.agent);
    EXPECT_EQ(BaseURLAllowed(c.url, Strictness::kStrict), c.strict);
  }
}

TEST(ConfigChangesTest, CPUCapsAndTrimmedTexts) {
  for (const double cap : {1e-9, 0.5, 1.0}) EXPECT_TRUE(CPUCapAllowed(cap)) << cap;
  for (const double cap : {0.0, -0.5, 1.0000001, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(CPUCapAllowed(cap)) << cap;
  }
  EXPECT_EQ(TrimmedText(" \t tok-1 \r\n"), "tok-1");
  EXPECT_EQ(TrimmedText(" \t "), "");
}

// The agent's merge: each change on its own, what breaks a rule ignored,
// the base URL kept verbatim however it reads.
TEST(ConfigChangesTest, ApplyTakesWhatTheAgentsRulesAllow) {
  Config cfg = DefaultConfig();
  cfg.API.BaseURL = "https://before.example.net";
  cfg.CPU.Cap = 0.25;
  const std::optional<ConfigChanges> changes = DecodeChanges(
      R"({"api_base_url": "not a url", "token": "  tok  ", "node_id": " rig ", "cpu_cap": 1.5,
          "gpu_enabled": true})");
  ASSERT_TRUE(changes);
  ApplyChanges(*changes, cfg);
  EXPECT_EQ(cfg.API.BaseURL, "not a url");
  EXPECT_EQ(cfg.Token, "tok");
  EXPECT_EQ(cfg.NodeID, "rig");
  EXPECT_EQ(cfg.CPU.Cap, 0.25);
  EXPECT_TRUE(cfg.GPU.Enabled);

  ApplyChanges(*DecodeChanges(R"({"api_base_url": "", "cpu_cap": 0.75})"), cfg);
  EXPECT_EQ(cfg.API.BaseURL, "not a url");
  EXPECT_EQ(cfg.CPU.Cap, 0.75);
  EXPECT_FALSE(DecodeChanges("[1]"));
}

}  // namespace
}  // namespace corbastrine::config
