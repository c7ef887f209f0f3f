// corbastrine-ctl's commands against the agent's own control server, in
// this process on a free port, on both systems (the Windows build runs it
// under wine): what each command reads or changes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/ctl/run.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/job_service.h"
#include "tests/support/under_wine.h"

namespace corbastrine::ctl {
namespace {

using test_support::JobService;
using test_support::ReadFile;

class CtlAgainstAgentTest : public test_support::AgentFixture {
 protected:
  int Ctl(std::vector<std::string> args, const std::string& input = "") {
    RunOptions options;
    options.agent = {.address = "127.0.0.1", .port = port_};
    options.config_path = cfg_path_;
    std::istringstream in(input);
    out_.str("");
    err_.str("");
    return ctl::Run(args, options, in, out_, err_);
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CtlAgainstAgentTest, EachCommandReadsOrChangesTheAgent) {
  JobService service;
  std::filesystem::create_directories(dir_.path() / "etc");
  config::Config cfg = config::DefaultConfig();
  cfg.API.BaseURL = service.HTTPURL();
  cfg.NodeID = "alpha";
  cfg.Token = "tok-1";
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  StartAgent();

  ASSERT_EQ(Ctl({"status"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("polling:        no (stopped)\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("node id:        alpha\n"), std::string::npos);
  EXPECT_NE(out_.str().find("local page:     http://localhost:" + std::to_string(port_) + "/ui\n"),
            std::string::npos);

  if (test_support::UnderWine()) {
    // Wine's TCP tables name no owning process: nobody is known to hold the
    // port, so no change carrying the key goes, and nothing changes.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"start"}, {"set", "--node-id", "beta", "--token-stdin"}, {"stop"}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      EXPECT_EQ(Ctl(args, "tok-2\n"), 3);
      EXPECT_NE(err_.str().find("the system does not tell which account holds the port; "),
                std::string::npos)
          << err_.str();
    }
    EXPECT_FALSE(runner_->IsRunning());
    EXPECT_EQ(config::Load(cfg_path_)->Token, "tok-1");
  } else {
    EXPECT_EQ(Ctl({"start"}), 0) << err_.str();
    EXPECT_TRUE(runner_->IsRunning());
    EXPECT_TRUE(service.WaitForRequests(1));

    EXPECT_EQ(Ctl({"set", "--node-id", "beta", "--cpu-cap", "0.5", "--token-stdin"}, "tok-2\n"), 0)
        << err_.str();
    const base::Result<config::Config> saved = config::Load(cfg_path_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->NodeID, "beta");
    EXPECT_EQ(saved->CPU.Cap, 0.5);
    EXPECT_EQ(saved->Token, "tok-2");
    EXPECT_EQ(saved->API.BaseURL, service.HTTPURL());

    EXPECT_EQ(Ctl({"stop"}), 0) << err_.str();
    EXPECT_FALSE(runner_->IsRunning());
  }

  EXPECT_EQ(Ctl({"logs", "--lines", "1"}), 0) << err_.str();
  const std::string log = ReadFile(log_path_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(out_.str(), log.substr(log.rfind('\n', log.size() - 2) + 1));
}

}  // namespace
}  // namespace corbastrine::ctl
