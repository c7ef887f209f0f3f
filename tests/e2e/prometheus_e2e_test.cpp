// The real program watched by a real Prometheus: its /metrics page passes
// promtool's checks, and a Prometheus that scrapes it finds the poll series
// through its query API. Both tools come with Debian's prometheus package,
// which the test group of scripts/install-deps installs; without them the
// test fails rather than skips, so that CI cannot pass it unseen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/config/config_file.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/private_namespace.h"
#include "tests/support/http_call.h"
#include "tests/support/job_service.h"
#include "tests/support/temp_dir.h"

namespace corbastrine {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test_support::AgentProcess;
using test_support::HTTPCall;
using test_support::HTTPReply;
using test_support::JobService;
using test_support::kControlURL;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// The tool's path on PATH, or "" when it is not there.
std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path path = fs::path(dir) / name;
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return "";
}

// A free loopback port: bound by the system, then closed.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Starts `argv` with standard input from `input` and both output streams
// to `output`; its process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& input, const fs::path& output) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(input.c_str(), O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// A program run to its end; its exit status, -1 when it did not exit
// normally.
int RunTool(const std::vector<std::string>& argv, const fs::path& input, const fs::path& output) {
  const pid_t pid = Spawn(argv, input, output);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child process ended (SIGTERM, then reaped) when this goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& output)
      : pid_(Spawn(argv, "/dev/null", output)) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  const pid_t pid_;
};

class PrometheusE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::FreshPrivateNamespace()) {
      GTEST_SKIP() << "run through in_private_namespace.sh";
    }
    fs::create_directories(dir_.path() / "bin");
    promtool_ = FindTool("promtool");
    prometheus_ = FindTool("prometheus");
    ASSERT_FALSE(promtool_.empty() || prometheus_.empty())
        << "promtool and prometheus are needed (Debian's prometheus package): "
           "run scripts/install-deps test";
    config::Config cfg = config::DefaultConfig();
    cfg.API.BaseURL = service_.HTTPURL();
    cfg.NodeID = "alpha";
    ASSERT_TRUE(config::Save("/etc/velta/corbastrine/config.json", cfg));
  }

  test_support::ProcessOptions Options() {
    return {.env = {{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"},
                    {"VELTA_CORBASTRINE_CONFIG", ""}}};
  }

  TempDir dir_;
  JobService service_;
  std::string promtool_;
  std::string prometheus_;
};

TEST_F(PrometheusE2E, TheLivePagePassesPromtoolAndPrometheusScrapesIt) {
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());
  ASSERT_TRUE(service_.WaitForRequests(1));

  const HTTPReply page = HTTPCall("GET", std::string(kControlURL) + "/metrics");
  ASSERT_EQ(page.status, 200);
  WriteFile(dir_.path() / "metrics.txt", page.body);
  const fs::path checked = dir_.path() / "promtool.out";
  EXPECT_EQ(RunTool({promtool_, "check", "metrics"}, dir_.path() / "metrics.txt", checked), 0)
      << ReadFile(checked) << "\n"
      << page.body;
  EXPECT_EQ(ReadFile(checked), "");  // not even a lint warning

  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  WriteFile(dir_.path() / "prometheus.yml",
            "global:\n"
            "  scrape_interval: 1s\n"
            "scrape_configs:\n"
            "  - job_name: corbastrine\n"
            "    metrics_path: /metrics\n"
            "    static_configs:\n"
            "      - targets: ['127.0.0.1:18181']\n");
  const Child prometheus({prometheus_, "--config.file=" + dir_.File("prometheus.yml"),
                          "--storage.tsdb.path=" + dir_.File("data"),
                          "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                         dir_.path() / "prometheus.out");

  // Until the first scrape is stored and the query finds it, asked again on
  // a short timer; 60 s at most, for Prometheus' start on a busy machine.
  const std::string query =
      "http://127.0.0.1:" + std::to_string(port) +
      "/api/v1/query?query=corbastrine_polls_total%7Boutcome%3D%22no_job%22%7D";
  json::array result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int delay_ms = 10; std::chrono::steady_clock::now() < deadline;
       delay_ms = std::min(delay_ms * 2, 250)) {
    const HTTPReply reply = HTTPCall("GET", query);
    if (reply.status == 200) {
      result = json::parse(reply.body).at("data").at("result").as_array();
      if (!result.empty()) break;
    }
    ::poll(nullptr, 0, delay_ms);
  }
  ASSERT_EQ(result.size(), 1u) << ReadFile(dir_.path() / "prometheus.out");
  const json::object& series = result[0].as_object();
  EXPECT_EQ(series.at("metric").at("job"), "corbastrine");
  EXPECT_EQ(series.at("metric").at("instance"), "127.0.0.1:18181");
  // [time, "value"]: at least the exchange waited for above.
  EXPECT_GE(std::stod(std::string(series.at("value").as_array()[1].as_string())), 1.0);
}

}  // namespace
}  // namespace corbastrine
