// POST /config: merging posted settings into the configuration file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "internal/config/config_file.h"
#include "internal/config/config_json.h"
#include "tests/controlapi/agent_fixture.h"

namespace corbastrine::controlapi {
namespace {

using test_support::AgentFixture;
using test_support::HTTPReply;
using test_support::ReadFile;
using test_support::WriteFile;

using ConfigUpdateTest = AgentFixture;

config::Config Base() {
  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "n0";
  cfg.Token = "t0";
  cfg.Payout = "p0";
  cfg.CPU.Cap = 0.5;
  cfg.API.BaseURL = "https://jobs.test";
  return cfg;
}

struct Case {
  const char* name;
  std::string body;
  // What the saved file then holds, from Base() with the probed GPU applied.
  std::function<void(config::Config&)> change;
};

TEST_F(ConfigUpdateTest, AppliesEachMemberByItsRules) {
  StubNvidiaSmi("NVIDIA A100, 40960 MiB\n");
  StartAgent();
  const std::vector<Case> cases = {
      {"empty object", "{}", [](auto&) {}},
      {"null", "null", [](auto&) {}},
      {"cap 1", R"({"cpu_cap": 1})", [](auto& c) { c.CPU.Cap = 1; }},
      {"cap 1.0", R"({"cpu_cap": 1.0})", [](auto& c) { c.CPU.Cap = 1; }},
      {"cap 0.25", R"({"cpu_cap": 0.25})", [](auto& c) { c.CPU.Cap = 0.25; }},
      {"cap with 16 digits", R"({"cpu_cap": 0.09090909090909091})",
       [](auto& c) { c.CPU.Cap = 1.0 / 11; }},
      {"cap 0", R"({"cpu_cap": 0})", [](auto&) {}},
      {"cap negative", R"({"cpu_cap": -0.5})", [](auto&) {}},
      {"cap 1.5", R"({"cpu_cap": 1.5})", [](auto&) {}},
      {"cap as string", R"({"cpu_cap": "0.7"})", [](auto&) {}},
      {"node id trimmed", "{\"node_id\": \" \\t alpha\\n\"}", [](auto& c) { c.NodeID = "alpha"; }},
      {"node id unicode space", "{\"node_id\": \"\u3000beta\u00a0\"}",
       [](auto& c) { c.NodeID = "beta"; }},
      {"node id only spaces", R"({"node_id": "   "})", [](auto& c) { c.NodeID = ""; }},
      {"node id other case", R"({"NODE_ID": "x", "Node_Id": "y"})", [](auto&) {}},
      {"node id number", R"({"node_id": 7})", [](auto&) {}},
      {"last duplicate wins", R"({"node_id": "a", "node_id": "b"})",
       [](auto& c) { c.NodeID = "b"; }},
      {"token trimmed", R"({"token": "  tok  "})", [](auto& c) { c.Token = "tok"; }},
      {"payout trimmed", R"({"payout_address": " addr "})", [](auto& c) { c.Payout = "addr"; }},
      {"base url verbatim", R"({"api_base_url": " https://x.test/ "})",
       [](auto& c) { c.API.BaseURL = " https://x.test/ "; }},
      {"base url empty", R"({"api_base_url": ""})", [](auto&) {}},
      {"gpu enabled", R"({"gpu_enabled": true})", [](auto& c) { c.GPU.Enabled = true; }},
      {"gpu enabled as string", R"({"gpu_enabled": "true"})", [](auto&) {}},
      {"unknown members", R"({"gpu": {"enabled": true}, "extra": [1, 2]})", [](auto&) {}},
      {"several", R"({"node_id": "n", "token": "t", "cpu_cap": 0.75, "gpu_enabled": true})",
       [](auto& c) {
         c.NodeID = "n";
         c.Token = "t";
         c.CPU.Cap = 0.75;
         c.GPU.Enabled = true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Config base = Base();
    ASSERT_TRUE(config::Save(cfg_path_, base));
    HTTPReply r = Call("POST", "/config", c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\n  \"ok\": true\n}\n");
    config::Config want = Base();
    want.GPU.Vendor = "nvidia";
    want.GPU.Model = "NVIDIA A100";
    c.change(want);
    EXPECT_EQ(ReadFile(cfg_path_), *config::Encode(want));
  }
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(cfg_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
}

TEST_F(ConfigUpdateTest, UndecodableBodiesAre400AndTouchNothing) {
  StartAgent();
  const config::Config base = Base();
  ASSERT_TRUE(config::Save(cfg_path_, base));
  const std::string before = ReadFile(cfg_path_);
  for (const std::string& body :
       {std::string(""), std::string("{"), std::string("[]"), std::string("\"x\""),
        std::string("1"), std::string("true"), std::string(R"({"node_id": "a"} x)"),
        std::string(R"({"cpu_cap": 1e400})"), std::string(R"({"other": -1e999})"),
        "{\"node_id\": \"" + std::string(2 << 20, 'x') + "\"}"}) {
    SCOPED_TRACE(body.substr(0, 40));
    HTTPReply r = Call("POST", "/config", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "bad json");
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(ReadFile(cfg_path_), before);
  }
}

TEST_F(ConfigUpdateTest, OnlyTheFirstMebibyteOfTheBodyIsDecoded) {
  StartAgent();
  HTTPReply r = Call("POST", "/config", R"({"node_id": "z"})" + std::string(1 << 20, ' '));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(config::Load(cfg_path_)->NodeID, "z");
}

TEST_F(ConfigUpdateTest, OtherMethodsAre405AndTouchNothing) {
  StartAgent();
  for (const char* method : {"GET", "PUT", "post"}) {
    HTTPReply r = Call(method, "/config", R"({"node_id": "x"})");
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.body, "");
  }
  EXPECT_FALSE(std::filesystem::exists(cfg_path_));
}

TEST_F(ConfigUpdateTest, AMissingOrMalformedFileBecomesTheDefaultsPlusTheChanges) {
  StartAgent();  // no nvidia-smi: vendor and model "unknown"
  for (const char* existing : {"", "{\"node_id\": 12", "[1]"}) {
    SCOPED_TRACE(existing);
    std::filesystem::remove(cfg_path_);
    if (*existing) {
      std::filesystem::create_directories(std::filesystem::path(cfg_path_).parent_path());
      WriteFile(cfg_path_, existing);
    }
    EXPECT_EQ(Call("POST", "/config", R"({"node_id": "fresh"})").status, 200);
    config::Config want = config::DefaultConfig();
    want.NodeID = "fresh";
    EXPECT_EQ(ReadFile(cfg_path_), *config::Encode(want));
  }
}

TEST_F(ConfigUpdateTest, AFailedSaveIs500LeavesTheFileAsItWasAndLogsWhy) {
  StartAgent();
  const config::Config base = Base();
  ASSERT_TRUE(config::Save(cfg_path_, base));
  const std::string before = ReadFile(cfg_path_);
  // A directory where the temporary file must go: the save cannot proceed
  // (root ignores permission bits, so a read-only folder would not do).
  std::filesystem::create_directories(cfg_path_ + ".tmp/keep");
  HTTPReply r = Call("POST", "/config", R"({"node_id": "lost", "token": "s3cret-token"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "save failed");
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(ReadFile(cfg_path_), before);

  // The reason reaches the operator, without the settings it failed to keep.
  const std::string log = ReadFile(log_path_);
  EXPECT_NE(log.find("config update: save failed: "), std::string::npos) << log;
  EXPECT_NE(log.find(cfg_path_ + ".tmp"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("lost"), std::string::npos) << log;
}

TEST_F(ConfigUpdateTest, ConcurrentUpdatesOfDifferentMembersAllKeepTheirChange) {
  StartAgent();
  for (int round = 0; round < 10; ++round) {
    const config::Config base = Base();
    ASSERT_TRUE(config::Save(cfg_path_, base));
    const std::string r = std::to_string(round);
    std::vector<std::string> bodies = {
        R"({"node_id": "n)" + r + R"("})", R"({"token": "t)" + r + R"("})",
        R"({"payout_address": "p)" + r + R"("})", R"({"gpu_enabled": true})"};
    std::vector<std::thread> clients;
    for (const auto& body : bodies) {
      clients.emplace_back([this, body] { EXPECT_EQ(Call("POST", "/config", body).status, 200); });
    }
    for (auto& t : clients) t.join();
    auto cfg = config::Load(cfg_path_);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->NodeID, "n" + r);
    EXPECT_EQ(cfg->Token, "t" + r);
    EXPECT_EQ(cfg->Payout, "p" + r);
    EXPECT_TRUE(cfg->GPU.Enabled);
  }
}

}  // namespace
}  // namespace corbastrine::controlapi
