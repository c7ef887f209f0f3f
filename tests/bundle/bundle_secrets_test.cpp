// corbastrine-ctl bundle against the agent's own control server: a distinct
// secret planted in every place one could come from (the token, the control
// key, a password in the base URL, a proxy's password in the environment, a
// token-looking string in the log, the service's reply quoting the token)
// is found nowhere in the archive, which tar opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "internal/bundle/system_facts.h"
#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/ctl/run.h"
#include "internal/httpclient/http_client.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/job_service.h"

namespace corbastrine::bundle {
namespace {

using test_support::JobService;
using test_support::ReadFile;
using test_support::Reply;

class BundleTest : public test_support::AgentFixture {
 protected:
  void TearDown() override {
    ::unsetenv("https_proxy");
    AgentFixture::TearDown();
  }

  int Bundle(const std::vector<std::string>& args) {
    ctl::RunOptions options;
    options.agent = {.address = "127.0.0.1", .port = port_};
    options.config_path = cfg_path_;
    options.agent_files = {log_path_};
    options.version = "test-version";
    options.service_name = "corbastrine-test-absent";
    std::istringstream in;
    out_.str("");
    err_.str("");
    return ctl::Run(args, options, in, out_, err_);
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(BundleTest, NoPlantedSecretEntersTheArchive) {
  JobService service;
  // The service's reply quotes the token back: /status's last_err then holds it.
  service.RespondAlways(Reply::Status(503, "bad token tok-SECRET-1"));
  std::filesystem::create_directories(dir_.path() / "etc");
  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "alpha";
  cfg.Token = "tok-SECRET-1";
  cfg.Payout = "payout-SECRET-2";
  std::string url = service.HTTPSURL();
  url.insert(url.find("://") + 3, "svc-user:url-SECRET-3@");
  cfg.API.BaseURL = url;
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  trust_ = {.ca_file = service.CAFile(), .ca_dir = ""};
  worker::RunnerOptions options;
  options.period = std::chrono::hours(1);
  options.min_spacing = std::chrono::milliseconds(0);
  options.request_timeout = std::chrono::seconds(5);
  options.client = httpclient::NewHTTPClient(trust_);
  StartAgent(std::move(options));
  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(service.WaitForRequests(1));
  ASSERT_TRUE(runner_->PollNow(std::chrono::seconds(10)));  // the first poll's outcome is in
  ASSERT_NE(state_.LastErr.Load()->find("tok-SECRET-1"), std::string::npos);

  // From here on the agent's polls and its check go through a proxy with a
  // password, one with a "/" in it (the proxy refuses: nothing listens there).
  ASSERT_EQ(::setenv("https_proxy", "http://proxy-user:proxy-SECRET-4/99@127.0.0.1:9", 1), 0);
  // The agent's log: its own lines, and lines that must not enter the bundle.
  {
    std::ofstream log(log_path_, std::ios::app);
    log << "2027/01/04 10:00:00 debug: Authorization: Bearer log-SECRET-5\n"
        << "2027/01/04 10:00:01 http: refused POST /config?token=log-SECRET-6 from uid 1000\n"
        << "2027/01/04 10:00:02 http: handler for /ui/log-SECRET-8 failed: log-SECRET-9\n"
        << "not a log line at all log-SECRET-7\n";
  }
  const std::string control_key = ReadFile(dir_.File("etc/control.key")).substr(0, 64);
  ASSERT_EQ(control_key.size(), 64u);

  const std::string archive = dir_.File("bundle.tar.gz");
  ASSERT_EQ(Bundle({"bundle", "-o", archive}), 0) << err_.str();
  EXPECT_NE(out_.str().find("wrote " + archive), std::string::npos) << out_.str();
  const std::filesystem::path opened = dir_.path() / "opened";
  std::filesystem::create_directories(opened);
  ASSERT_EQ(std::system(("tar -xzf '" + archive + "' -C '" + opened.string() + "'").c_str()), 0);

  std::string everything;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(opened)) {
    if (!entry.is_regular_file()) continue;
    names.push_back(entry.path().filename().string());
    everything += ReadFile(entry.path());
  }
  for (const std::string& secret :
       {std::string("tok-SECRET-1"), std::string("payout-SECRET-2"), std::string("url-SECRET-3"),
        std::string("svc-user"), std::string("proxy-SECRET-4"), std::string("proxy-user"),
        std::string("log-SECRET-5"), std::string("log-SECRET-6"), std::string("log-SECRET-7"),
        std::string("log-SECRET-8"), std::string("log-SECRET-9"), control_key}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
  for (const char* name :
       {"README.txt", "version.txt", "system.txt", "status.json", "health.txt", "metrics.txt",
        "history.json", "log.txt", "doctor.txt", "doctor.json", "service.txt", "files.txt"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  // What it does hold, from the same places.
  const std::filesystem::path folder = *std::filesystem::directory_iterator(opened);
  const std::string log = ReadFile(folder / "log.txt");
  EXPECT_NE(log.find("Agent listening on "), std::string::npos) << log;
  EXPECT_NE(log.find("http: refused (the request's details left out)"), std::string::npos) << log;
  EXPECT_NE(ReadFile(folder / "README.txt").find("2 left out"), std::string::npos);
  const std::string doctor = ReadFile(folder / "doctor.txt");
  EXPECT_NE(doctor.find("127.0.0.1:9, from the environment's https_proxy (with credentials)"),
            std::string::npos)
      << doctor;
  const std::string status = ReadFile(folder / "status.json");
  EXPECT_NE(status.find(R"("node_id":"alpha")"), std::string::npos) << status;
  // The failure's reason is one of a fixed set: the status and the history keep it.
  EXPECT_NE(status.find(R"("problem":{"reason":"service","warning":false})"), std::string::npos)
      << status;
  EXPECT_NE(ReadFile(folder / "history.json").find(R"("reason":"service")"), std::string::npos);
  EXPECT_NE(ReadFile(folder / "files.txt").find(cfg_path_ + "  file  "), std::string::npos);
  EXPECT_NE(ReadFile(folder / "metrics.txt").find("corbastrine_build_info"), std::string::npos);

  // An existing file is never replaced.
  EXPECT_EQ(Bundle({"bundle", "-o", archive}), 2);
}

TEST_F(BundleTest, WithoutAnAgentTheArchiveHoldsWhatCanBeHad) {
  port_ = 9;  // nothing listens there
  // Without -o the archive is named for the machine and the time, in the
  // current folder.
  const std::filesystem::path here = dir_.path() / "here";
  std::filesystem::create_directories(here);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(here);
  const int exit_status = Bundle({"bundle"});
  std::filesystem::current_path(was);
  EXPECT_EQ(exit_status, 3) << err_.str();  // written, but nothing of the agent's is in it
  EXPECT_NE(err_.str().find("left out status.json: no agent answered"), std::string::npos)
      << err_.str();
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(here), {}), 1);
  const std::string name = std::filesystem::directory_iterator(here)->path().filename().string();
  const std::string host = HostName();
  ASSERT_FALSE(host.empty());
  EXPECT_TRUE(name.starts_with("corbastrine-bundle-" + host + "-")) << name;
  EXPECT_TRUE(name.ends_with(".tar.gz")) << name;
  EXPECT_NE(out_.str().find("wrote " + name), std::string::npos) << out_.str();

  const std::filesystem::path opened = dir_.path() / "opened";
  std::filesystem::create_directories(opened);
  ASSERT_EQ(std::system(
                ("tar -xzf '" + (here / name).string() + "' -C '" + opened.string() + "'").c_str()),
            0);
  const std::filesystem::path folder = *std::filesystem::directory_iterator(opened);
  EXPECT_EQ(folder.filename().string() + ".tar.gz", name);
  EXPECT_NE(ReadFile(folder / "README.txt").find("Could not be had:\n- status.json: "),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder / "system.txt"));
}

}  // namespace
}  // namespace corbastrine::bundle
