// corbastrine-ctl against the real agent, both run as programs with the
// agent's fixed paths and port made private (tests/e2e/in_private_namespace.sh):
// what root may do, what any other account may and may not do, usage errors
// that send nothing, no agent, and following the log through a rotation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/operatorhint/operator_hint.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/private_namespace.h"
#include "tests/support/job_service.h"
#include "tests/support/temp_dir.h"

namespace corbastrine {
namespace {

namespace fs = std::filesystem;
using test_support::AgentProcess;
using test_support::JobService;
using test_support::ProcessOptions;
using test_support::ReadFile;
using test_support::Reply;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kConfigPath[] = "/etc/velta/corbastrine/config.json";
constexpr char kKeyPath[] = "/etc/velta/corbastrine/control.key";
constexpr char kLogPath[] = "/var/log/velta-corbastrine/agent.log";
// An account in no group of the agent's: nobody.
constexpr std::pair<uid_t, gid_t> kStranger{65534, 65534};

struct Ran {
  std::optional<int> status;
  std::string out;
  std::string err;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class CtlE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::FreshPrivateNamespace()) {
      GTEST_SKIP() << "run through in_private_namespace.sh";
    }
    // The stranger runs the program from this tree: every folder above it
    // must let it through.
    for (fs::path p = CORBASTRINE_CTL_BINARY; p != p.root_path(); p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.parent_path().c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
        stranger_skip_ = "another account cannot reach " + p.parent_path().string();
        break;
      }
    }
  }

  ProcessOptions Options() {
    return {.env = {{"PATH", "/usr/bin:/bin"}, {"VELTA_CORBASTRINE_CONFIG", ""}}};
  }

  // Starts the agent with its settings pointing at `service`, through a URL
  // with a password, and a token.
  void StartAgent(JobService& service) {
    config::Config cfg = config::DefaultConfig();
    cfg.API.BaseURL = "http://user:hunter2@" + service.HTTPURL().substr(7);
    cfg.NodeID = "alpha";
    cfg.Token = "tok-secret";
    ASSERT_TRUE(config::Save(kConfigPath, cfg));
    agent_.emplace(Options());
    ASSERT_TRUE(agent_->WaitUntilServing());
  }

  ProcessOptions CtlOptions(std::vector<std::string> args,
                            std::optional<std::pair<uid_t, gid_t>> account,
                            std::optional<std::string> input = std::nullopt) {
    ProcessOptions options = Options();
    options.program = CORBASTRINE_CTL_BINARY;
    options.args = std::move(args);
    options.account = account;
    options.input = std::move(input);
    return options;
  }

  Ran Ctl(std::vector<std::string> args,
          std::optional<std::pair<uid_t, gid_t>> account = std::nullopt,
          std::optional<std::string> input = std::nullopt) {
    AgentProcess ctl(CtlOptions(std::move(args), account, std::move(input)));
    Ran ran;
    ran.status = ctl.WaitForEnd();
    ran.out = Joined(ctl.StdoutLines());
    ran.err = Joined(ctl.StderrLines());
    return ran;
  }

  TempDir dir_;
  std::optional<AgentProcess> agent_;
  std::string stranger_skip_;
};

TEST_F(CtlE2E, RootReadsAndChangesTheNode) {
  JobService service;
  StartAgent(service);

  Ran status = Ctl({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("polling:        yes\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("node id:        alpha\n"), std::string::npos);
  EXPECT_NE(status.out.find("base URL:       http://user:***@127.0.0.1:"), std::string::npos);
  EXPECT_NE(status.out.find("local page:     http://localhost:18181/ui\n"), std::string::npos);
  for (const std::string& secret :
       std::vector<std::string>{"hunter2", "tok-secret", ReadFile(kKeyPath).substr(0, 64)}) {
    EXPECT_EQ(status.out.find(secret), std::string::npos);
    EXPECT_EQ(status.err.find(secret), std::string::npos);
  }
  const Ran json = Ctl({"status", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(boost::json::parse(json.out).at("node_id"), "alpha");

  EXPECT_EQ(Ctl({"stop"}).out, "polling stopped\n");
  EXPECT_NE(Ctl({"status"}).out.find("polling:        no (stopped)\n"), std::string::npos);
  EXPECT_EQ(Ctl({"start"}).status, 0);
  EXPECT_NE(Ctl({"status"}).out.find("polling:        yes\n"), std::string::npos);

  Ran set = Ctl({"set", "--node-id", "beta", "--cpu-cap", "0.25", "--gpu", "on", "--payout-address",
                 "addr-9", "--token-stdin"},
                std::nullopt, "tok-2\n");
  EXPECT_EQ(set.status, 0) << set.err;
  base::Result<config::Config> saved = config::Load(kConfigPath);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->NodeID, "beta");
  EXPECT_EQ(saved->CPU.Cap, 0.25);
  EXPECT_TRUE(saved->GPU.Enabled);
  EXPECT_EQ(saved->Payout, "addr-9");
  EXPECT_EQ(saved->Token, "tok-2");
  EXPECT_EQ(saved->API.BaseURL, "http://user:hunter2@" + service.HTTPURL().substr(7));

  const std::string token_file = dir_.File("node.token");
  WriteFile(token_file, "tok-3\n");
  ASSERT_EQ(::chmod(token_file.c_str(), 0600), 0);
  const std::string other = JobService().HTTPURL();
  EXPECT_EQ(Ctl({"set", "--token-file", token_file, "--base-url", other}).status, 0);
  saved = config::Load(kConfigPath);
  EXPECT_EQ(saved->Token, "tok-3");
  EXPECT_EQ(saved->API.BaseURL, other);
  EXPECT_EQ(saved->NodeID, "beta");  // what was not given stays

  const std::string log = ReadFile(kLogPath);
  const Ran logs = Ctl({"logs", "--lines", "1"});
  EXPECT_EQ(logs.status, 0);
  EXPECT_EQ(logs.out, log.substr(log.rfind('\n', log.size() - 2) + 1));
}

TEST_F(CtlE2E, AnotherAccountReadsButChangesNothing) {
  if (!stranger_skip_.empty()) GTEST_SKIP() << stranger_skip_;
  JobService service;
  StartAgent(service);
  const std::string before = ReadFile(kConfigPath);

  const Ran status = Ctl({"status"}, kStranger);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("node id:        alpha\n"), std::string::npos);
  EXPECT_EQ(Ctl({"status", "--json"}, kStranger).status, 0);
  EXPECT_EQ(Ctl({"logs"}, kStranger).status, 0);

  const std::string hint =
      "corbastrine-ctl: refused: " + operatorhint::OperatorHint(kKeyPath) + "\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"stop"}, {"start"}, {"set", "--payout-address", "stolen"}, {"set", "--token-stdin"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Ran refused = Ctl(args, kStranger, "tok-stolen\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, hint);
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(ReadFile(kConfigPath), before);
  EXPECT_NE(Ctl({"status"}).out.find("polling:        yes\n"), std::string::npos);

  // Where it can read the control key, the same account may.
  ASSERT_EQ(::chown(kKeyPath, 0, kStranger.second), 0);
  const Ran with_key = Ctl({"set", "--payout-address", "given"}, kStranger);
  EXPECT_EQ(with_key.status, 0) << with_key.err;
  EXPECT_EQ(config::Load(kConfigPath)->Payout, "given");
}

// As packaged, the agent runs as an account of its own that owns its
// settings' folder: the command line takes it for the agent and sends root's
// changes, a token among them, and an operator's who can read the key.
TEST_F(CtlE2E, AnAgentRunAsItsOwnAccountTakesItsOperatorsChanges) {
  if (!stranger_skip_.empty()) GTEST_SKIP() << stranger_skip_;
  const std::pair<uid_t, gid_t> agent_account{4242, 4242};
  const std::string settings = fs::path(kConfigPath).parent_path();
  for (const std::string& folder :
       {settings, fs::path(kLogPath).parent_path().string(), std::string("/var/lib/velta")}) {
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), agent_account.first, agent_account.second), 0);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::chown(entry.path().c_str(), agent_account.first, agent_account.second), 0);
    }
  }
  fs::remove(kKeyPath);  // the agent makes its own
  JobService service;
  config::Config cfg = config::DefaultConfig();
  cfg.API.BaseURL = service.HTTPURL();
  ASSERT_TRUE(config::Save(kConfigPath, cfg));
  ASSERT_EQ(::chown(kConfigPath, agent_account.first, agent_account.second), 0);
  ProcessOptions options = Options();
  options.account = agent_account;
  agent_.emplace(options);
  ASSERT_TRUE(agent_->WaitUntilServing());

  const Ran stop = Ctl({"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.err, "");
  const Ran set = Ctl({"set", "--token-stdin"}, std::nullopt, "tok-root\n");
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(config::Load(kConfigPath)->Token, "tok-root");
  const Ran status = Ctl({"status"}, kStranger);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.err, "");  // no warning: the agent's own account answered

  ASSERT_EQ(::chown(kKeyPath, agent_account.first, kStranger.second), 0);
  ASSERT_EQ(::chmod(kKeyPath, 0640), 0);
  const Ran start = Ctl({"start"}, kStranger);
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out, "polling started\n");
}

TEST_F(CtlE2E, UsageErrorsExit2BeforeAnyRequest) {
  JobService listener;  // counts the connections it is offered
  const std::string at = "--agent=" + listener.HTTPURL().substr(7);
  const std::string open_token = dir_.File("open.token");
  WriteFile(open_token, "tok\n");
  ASSERT_EQ(::chmod(open_token.c_str(), 0644), 0);
  const std::vector<std::vector<std::string>> cases = {
      {at, "restart"},
      {at, "status", "--colour"},
      {at, "set"},
      {at, "set", "--cpu-cap", "0"},
      {at, "set", "--cpu-cap", "1.01"},
      {at, "set", "--gpu", "true"},
      {at, "set", "--base-url", "/relative"},
      {at, "set", "--token", "tok"},
      {at, "set", "--token-file", open_token},
      {"--agent", "192.0.2.1:18181", "status"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Ran ran = Ctl(args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("corbastrine-ctl: "), std::string::npos);
  }
  listener.RespondAlways(Reply::JSON("{}"));
  EXPECT_EQ(Ctl({at, "status", "--json"}).status, 0);
  EXPECT_EQ(listener.Connections(), 1);
}

TEST_F(CtlE2E, WithNoAgentItExits3) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status"}, {"stop"}, {"logs"}}) {
    const Ran ran = Ctl(args);
    EXPECT_EQ(ran.status, 3);
    EXPECT_NE(ran.err.find("no agent answered at 127.0.0.1:18181"), std::string::npos) << ran.err;
  }
}

// Rotation as logrotate does it: the log moved away, then a hangup.
TEST_F(CtlE2E, FollowPrintsNewLinesAcrossARotation) {
  JobService service;
  StartAgent(service);
  AgentProcess follow(CtlOptions({"logs", "--follow"}, std::nullopt));
  ASSERT_TRUE(follow.WaitForStdout("Agent listening on 127.0.0.1:18181"));

  // A hangup with the log in place: a line written to it after following
  // began.
  agent_->Signal(SIGHUP);
  ASSERT_TRUE(follow.WaitForStdout("agent log reopened"));
  // Rotated: the next line is the first of a new file.
  fs::rename(kLogPath, std::string(kLogPath) + ".1");
  agent_->Signal(SIGHUP);
  ASSERT_TRUE(follow.WaitForStdout("agent log reopened", std::chrono::seconds(20), 2));
  ASSERT_TRUE(ReadFile(kLogPath).ends_with(" agent log reopened\n"));
  // And on in the new file, with a refusal logged there.
  if (stranger_skip_.empty()) {
    EXPECT_EQ(Ctl({"stop"}, kStranger).status, 1);
    EXPECT_TRUE(follow.WaitForStdout("refused POST /stop from "))
        << Joined(follow.StdoutLines()) << "--\n"
        << ReadFile(kLogPath);
  }
  // Each line once: nothing of the old log again.
  const std::vector<std::string> lines = follow.StdoutLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("Agent listening") != std::string::npos;
                          }),
            1)
      << Joined(lines);
  EXPECT_TRUE(follow.StderrLines().empty()) << Joined(follow.StderrLines());
}

}  // namespace
}  // namespace corbastrine
