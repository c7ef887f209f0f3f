// The real program, run with its fixed paths and port made private (see
// in_private_namespace.sh): start-up order and streams, polling, the control
// API, who may change the node, and how it ends when it cannot serve.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal/config/config_file.h"
#include "internal/config/config_json.h"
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
using test_support::ProcessOptions;
using test_support::ReadFile;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kConfigPath[] = "/etc/velta/corbastrine/config.json";
constexpr char kLogDir[] = "/var/log/velta-corbastrine";
constexpr char kLogPath[] = "/var/log/velta-corbastrine/agent.log";
constexpr char kLastJobPath[] = "/var/lib/velta/corbastrine/jobs/last_job.txt";

class AgentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::FreshPrivateNamespace()) {
      GTEST_SKIP() << "run through in_private_namespace.sh";
    }
    fs::create_directories(dir_.path() / "bin");
    WriteFile(dir_.path() / "bin/nvidia-smi", "#!/bin/sh\necho 'NVIDIA L4, 23034 MiB'\n");
    ::chmod((dir_.path() / "bin/nvidia-smi").c_str(), 0755);
  }

  ProcessOptions Options() {
    return {.env = {{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"},
                    {"VELTA_CORBASTRINE_CONFIG", ""}}};
  }

  static void WriteConfig(const std::string& base_url, const std::string& node_id,
                          const std::string& token) {
    config::Config cfg = config::DefaultConfig();
    cfg.API.BaseURL = base_url;
    cfg.NodeID = node_id;
    cfg.Token = token;
    ASSERT_TRUE(config::Save(kConfigPath, cfg));
  }

  static json::object Status() {
    HTTPReply r = HTTPCall("GET", std::string(kControlURL) + "/status");
    EXPECT_EQ(r.status, 200) << r.error;
    return r.status == 200 ? json::parse(r.body).as_object() : json::object();
  }

  // The status once `ready` holds for it. An exchange records its outcome
  // just after the job service has answered, and only /status shows it, so
  // ask again on a short timer until it does (20 s at most).
  template <class Pred>
  static json::object StatusWhen(Pred ready) {
    json::object status = Status();
    for (int delay_ms = 1, waited = 0; !ready(status) && waited < 20000; waited += delay_ms) {
      ::poll(nullptr, 0, delay_ms);
      delay_ms = std::min(delay_ms * 2, 100);
      status = Status();
    }
    return status;
  }

  TempDir dir_;
};

TEST_F(AgentE2E, FirstStartSeedsTheConfigurationAndSendsEachLineWhereItBelongs) {
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());

  // The seed is the defaults, written privately.
  EXPECT_EQ(ReadFile(kConfigPath), *config::Encode(config::DefaultConfig()));
  struct stat st {};
  ASSERT_EQ(::stat(kConfigPath, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // The start line goes to standard error alone, before the service takes
  // the log over; the listening line to standard output and the file.
  ASSERT_TRUE(agent.WaitForStdout("Agent listening on 127.0.0.1:18181"));
  const auto err = agent.StderrLines();
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].ends_with(" Velta Corbastrine vNext starting")) << err[0];
  EXPECT_EQ(err[0].size(),
            std::string("2026/12/15 07:16:20 Velta Corbastrine vNext starting").size());
  const std::string log = ReadFile(kLogPath);
  EXPECT_NE(log.find(" Agent listening on 127.0.0.1:18181\n"), std::string::npos);
  EXPECT_EQ(log.find("vNext starting"), std::string::npos);

  // The probe ran before serving; polling started at once.
  json::object status = Status();
  EXPECT_EQ(status["hw"].as_object()["gpu"].as_object()["model"], "NVIDIA L4");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["config"].as_object()["node_id"], "");

  HTTPReply logs = HTTPCall("GET", std::string(kControlURL) + "/logs");
  EXPECT_EQ(logs.body, ReadFile(kLogPath));
}

TEST_F(AgentE2E, PollsAtOnceAndTheNextTickUsesUpdatedSettings) {
  JobService first;
  first.RespondAlways(Reply::JSON(R"({"jobId": "j-1", "type": "render"})"));
  JobService second;
  WriteConfig(first.HTTPURL() + "/", "alpha", "tok-1");

  AgentProcess agent(Options());
  ASSERT_TRUE(first.WaitForRequests(1));
  RecordedRequest req = first.Requests()[0];
  EXPECT_EQ(req.target, "/worker/next?nodeId=alpha&mode=cpu");
  EXPECT_EQ(req.Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(req.Header("Accept"), "application/json");

  ASSERT_TRUE(agent.WaitUntilServing());
  // Online is the last member an exchange records, the last-job file comes
  // just after it.
  json::object status = StatusWhen([](json::object& s) { return s["online"] == true; });
  EXPECT_EQ(status["last_job"], "j-1");
  EXPECT_EQ(status["last_http"], 200);
  EXPECT_EQ(status["last_err"], "");
  EXPECT_EQ(status["online"], true);
  StatusWhen([](json::object&) { return ReadFile(kLastJobPath) == "j-1\n"; });
  EXPECT_EQ(ReadFile(kLastJobPath), "j-1\n");

  HTTPReply update =
      HTTPCall("POST", std::string(kControlURL) + "/config",
               R"({"api_base_url": ")" + second.HTTPURL() +
                   R"(", "node_id": " beta ", "token": "tok-2", "gpu_enabled": true})");
  EXPECT_EQ(update.status, 200);
  auto saved = config::Load(kConfigPath);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->GPU.Model, "NVIDIA L4");

  // Nothing restarts: the runner's next tick, 10 seconds on, reads the file.
  ASSERT_TRUE(second.WaitForRequests(1, std::chrono::seconds(25)));
  req = second.Requests()[0];
  EXPECT_EQ(req.target, "/worker/next?nodeId=beta&mode=gpu");
  EXPECT_EQ(req.Header("Authorization"), "Bearer tok-2");
}

TEST_F(AgentE2E, StatusReportsAFailedExchangeAndAStop) {
  JobService service;
  service.RespondAlways(Reply::Status(503, "busy"));
  WriteConfig(service.HTTPURL(), "alpha", "");
  AgentProcess agent(Options());
  ASSERT_TRUE(service.WaitForRequests(1));
  EXPECT_FALSE(service.Requests()[0].HasHeader("Authorization"));
  ASSERT_TRUE(agent.WaitUntilServing());

  json::object status = StatusWhen([](json::object& s) { return s["online"] == true; });
  EXPECT_EQ(status["last_err"], "http 503: busy");
  EXPECT_EQ(status["last_http"], 503);
  EXPECT_EQ(status["online"], true);
  EXPECT_EQ(status["state"], "running");

  EXPECT_EQ(HTTPCall("POST", std::string(kControlURL) + "/stop").status, 200);
  status = Status();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["state"], "offline");
  EXPECT_EQ(status["online"], false);
  EXPECT_NE(status["started_at"], "0001-01-01T00:00:00Z");
}

TEST_F(AgentE2E, OnlyToolsAndTheAgentsOwnPageMaySteerIt) {
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());
  const std::string stop = std::string(kControlURL) + "/stop";
  for (auto header : std::vector<std::pair<std::string, std::string>>{
           {"Host", "evil.example"},
           {"Origin", "http://evil.example"},
           {"Origin", "null"},
           // A page on another port of this machine, which any account may serve.
           {"Origin", "http://127.0.0.1:8080"},
           {"Sec-Fetch-Site", "same-site"},
       }) {
    SCOPED_TRACE(header.first + ": " + header.second);
    HTTPReply r = HTTPCall("POST", stop, "", {header});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden");
  }
  // The agent's own origin, but not its page of this run: no page key.
  HTTPReply keyless = HTTPCall("POST", stop, "", {{"Origin", "http://localhost:18181"}});
  EXPECT_EQ(keyless.status, 403);
  EXPECT_NE(keyless.body.find("use the command line"), std::string::npos) << keyless.body;
  EXPECT_EQ(Status()["running"], true);

  // A tool (no Origin) as root.
  EXPECT_EQ(HTTPCall("POST", stop).status, 200);
  EXPECT_EQ(Status()["running"], false);
}

// The IPv6 loopback is the agent's too, with the same API and the same
// checks, and no other program may listen there while it runs: browsers and
// tools given "localhost" try [::1] first.
TEST_F(AgentE2E, HoldsTheIPv6LoopbackWithTheSameChecks) {
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());
  const std::string v6 = "http://[::1]:18181";
  EXPECT_EQ(HTTPCall("GET", v6 + "/status").status, 200);
  EXPECT_EQ(HTTPCall("POST", v6 + "/stop", "", {{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(HTTPCall("POST", v6 + "/stop", "", {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(Status()["running"], true);
  EXPECT_EQ(HTTPCall("POST", v6 + "/stop", "", {{"Origin", "http://[::1]:3000"}}).status, 403);
  EXPECT_EQ(Status()["running"], true);
  // Root, found behind an IPv6 client as behind an IPv4 one.
  EXPECT_EQ(HTTPCall("POST", v6 + "/stop").status, 200);
  EXPECT_EQ(Status()["running"], false);

  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(18181);
  address.sin6_addr = in6addr_loopback;
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  EXPECT_NE(bound, 0);
  EXPECT_EQ(error, EADDRINUSE);
}

// IPv6 turned off on the namespace's loopback, restored as it ends.
class NoIPv6 {
 public:
  NoIPv6() { done_ = Set("1"); }
  ~NoIPv6() { (void)Set("0"); }
  bool TurnBackOn() { return Set("0"); }
  NoIPv6(const NoIPv6&) = delete;
  NoIPv6& operator=(const NoIPv6&) = delete;
  bool done() const { return done_; }

 private:
  static bool Set(const char* value) {
    std::ofstream lo("/proc/sys/net/ipv6/conf/lo/disable_ipv6");
    lo << value;
    lo.flush();
    return lo.good();
  }
  bool done_ = false;
};

// Where the system has no IPv6, the agent serves 127.0.0.1 alone and says
// so in the log; once IPv6 is back, the agent takes [::1]:18181 as well, at
// once, so that no other program can listen there in its place.
TEST_F(AgentE2E, StartsWhereTheSystemHasNoIPv6AndTakesItWhenItIsBack) {
  NoIPv6 off;
  if (!off.done()) GTEST_SKIP() << "IPv6 cannot be turned off here";
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());
  EXPECT_EQ(Status()["running"], true);
  EXPECT_TRUE(agent.WaitForStdout("not listening on [::1]:18181"));

  ASSERT_TRUE(off.TurnBackOn());
  ASSERT_TRUE(agent.WaitForStdout("listening on [::1]:18181 now that the system has it"));
  EXPECT_EQ(HTTPCall("GET", "http://[::1]:18181/status").status, 200);
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(18181);
  address.sin6_addr = in6addr_loopback;
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  EXPECT_NE(bound, 0);
  EXPECT_EQ(error, EADDRINUSE);
}

// Accounts of this test, added to the namespace's copy of /etc (an overlay:
// the machine's own account files stay as they are): the agent's own, a
// member of its group, and a stranger outside every group.
struct Account {
  const char* name;
  uid_t uid;
  gid_t gid;
};
constexpr Account kRoot{"root", 0, 0};
constexpr Account kAgentAccount{"e2eagent", 47001, 47001};
constexpr Account kMember{"e2emember", 47002, 47002};
constexpr Account kStranger{"e2estranger", 47003, 47003};

void AddAccounts() {
  if (::getpwnam(kAgentAccount.name) != nullptr) return;
  std::ofstream passwd("/etc/passwd", std::ios::app);
  std::ofstream group("/etc/group", std::ios::app);
  for (const Account& a : {kAgentAccount, kMember, kStranger}) {
    passwd << a.name << ":x:" << a.uid << ":" << a.gid << "::/nonexistent:/usr/sbin/nologin\n";
  }
  group << kAgentAccount.name << ":x:" << kAgentAccount.gid << ":" << kMember.name << "\n"
        << kMember.name << ":x:" << kMember.gid << ":\n"
        << kStranger.name << ":x:" << kStranger.gid << ":\n";
  ASSERT_TRUE(passwd.flush() && group.flush());
}

// One request to the control API from a process of `who`: forked, it takes
// the account's ids and groups, then connects and sends; the reply comes
// back through a pipe.
HTTPReply HTTPAs(const Account& who, const std::string& method, const std::string& path,
                 const std::string& body = "", const std::string& extra_headers = "") {
  const std::string request = method + " " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
  gid_t groups[64];
  int group_count = 64;
  HTTPReply parsed;
  int out[2];
  if (::getgrouplist(who.name, who.gid, groups, &group_count) < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    parsed.error = "no groups or pipe";
    return parsed;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls from here on: the test's other threads are gone.
    if (::setgroups(static_cast<std::size_t>(group_count), groups) != 0 ||
        ::setresgid(who.gid, who.gid, who.gid) != 0 ||
        ::setresuid(who.uid, who.uid, who.uid) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(18181);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
      if (n <= 0) ::_exit(4);
      sent += static_cast<std::size_t>(n);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      if (::write(out[1], buffer, static_cast<std::size_t>(n)) != n) ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::size_t end = reply.find("\r\n\r\n");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !reply.starts_with("HTTP/1.1 ") ||
      end == std::string::npos) {
    parsed.error = "child status " + std::to_string(status) + ", reply: " + reply;
    return parsed;
  }
  parsed.status = std::atoi(reply.c_str() + 9);
  parsed.body = reply.substr(end + 4);
  return parsed;
}

std::string Bearer(const std::string& key) { return "Authorization: Bearer " + key + "\r\n"; }

// The control key the agent made beside its settings: readable only by its
// own account and group.
std::string ControlKey(const Account& agent) {
  const std::string path = "/etc/velta/corbastrine/control.key";
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, agent.uid);
  EXPECT_EQ(st.st_gid, agent.gid);
  std::string key = ReadFile(path);
  EXPECT_EQ(key.size(), 65u);
  if (!key.empty()) key.pop_back();
  return key;
}

// The refusals /metrics has counted so far; -1 when it shows none.
long RefusalsCounted() {
  const std::string page = HTTPCall("GET", std::string(kControlURL) + "/metrics").body;
  const std::string name = "\ncorbastrine_control_refusals_total ";
  const std::size_t at = page.find(name);
  return at == std::string::npos ? -1 : std::atol(page.c_str() + at + name.size());
}

// An account outside every group reads all it likes and changes nothing,
// unless it sends the key; each change refused is counted.
void ExpectAStrangerOnlyReads(const std::string& key, JobService& service) {
  EXPECT_EQ(HTTPAs(kStranger, "GET", "/status").status, 200);
  EXPECT_EQ(HTTPAs(kStranger, "GET", "/logs").status, 200);
  EXPECT_EQ(HTTPAs(kStranger, "POST", "/metrics").status, 200);
  EXPECT_NE(HTTPAs(kStranger, "POST", "/health").status, 403);
  const long refusals = RefusalsCounted();
  ASSERT_GE(refusals, 0);

  const std::string before = ReadFile(kConfigPath);
  const HTTPReply refused = HTTPAs(kStranger, "POST", "/config", R"({"payout_address": "stolen"})");
  EXPECT_EQ(refused.status, 403) << refused.error;
  EXPECT_EQ(refused.body, "forbidden");
  EXPECT_EQ(HTTPAs(kStranger, "POST", "/config", R"({"token": "x"})", Bearer(std::string(64, '0')))
                .status,
            403);
  EXPECT_EQ(ReadFile(kConfigPath), before);

  const std::size_t polls = service.Requests().size();
  EXPECT_EQ(HTTPAs(kStranger, "POST", "/stop").status, 403);
  EXPECT_EQ(json::parse(HTTPCall("GET", std::string(kControlURL) + "/status").body)
                .as_object()["running"],
            true);
  EXPECT_EQ(RefusalsCounted(), refusals + 3);
  // Polling goes on: the next tick, 10 seconds on, still polls.
  EXPECT_TRUE(service.WaitForRequests(static_cast<int>(polls) + 1, std::chrono::seconds(25)));

  const HTTPReply with_key =
      HTTPAs(kStranger, "POST", "/config", R"({"payout_address": "given"})", Bearer(key));
  EXPECT_EQ(with_key.status, 200) << with_key.error << with_key.body;
  EXPECT_EQ(config::Load(kConfigPath)->Payout, "given");

  EXPECT_NE(ReadFile(kLogPath).find(" http: refused POST /config from uid 47003 (e2estranger): "),
            std::string::npos);
  EXPECT_EQ(ReadFile(kLogPath).find(key), std::string::npos);
}

TEST_F(AgentE2E, AsRootItTakesChangesFromRootOrWithTheKeyAlone) {
  AddAccounts();
  JobService service;
  WriteConfig(service.HTTPURL(), "alpha", "tok-1");
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());
  const std::string key = ControlKey(kRoot);
  ASSERT_TRUE(agent.WaitForStdout("control key made: /etc/velta/corbastrine/control.key"));

  ExpectAStrangerOnlyReads(key, service);
  EXPECT_EQ(HTTPAs(kMember, "POST", "/stop").status, 403);  // not root's group
  EXPECT_EQ(HTTPAs(kRoot, "POST", "/stop").status, 200);
  EXPECT_EQ(Status()["running"], false);
}

TEST_F(AgentE2E, AsItsOwnAccountItTakesChangesFromItsGroupItselfRootOrWithTheKey) {
  AddAccounts();
  for (const char* dir : {"/etc/velta/corbastrine", "/var/lib/velta/corbastrine", kLogDir}) {
    fs::create_directories(dir);
    ASSERT_EQ(::chown(dir, kAgentAccount.uid, kAgentAccount.gid), 0);
  }
  JobService service;
  WriteConfig(service.HTTPURL(), "alpha", "tok-1");
  ASSERT_EQ(::chown(kConfigPath, kAgentAccount.uid, kAgentAccount.gid), 0);
  ProcessOptions options = Options();
  options.account = {kAgentAccount.uid, kAgentAccount.gid};
  AgentProcess agent(options);
  ASSERT_TRUE(agent.WaitUntilServing());
  const std::string key = ControlKey(kAgentAccount);

  ExpectAStrangerOnlyReads(key, service);
  const HTTPReply by_member = HTTPAs(kMember, "POST", "/config", R"({"node_id": "by-member"})");
  EXPECT_EQ(by_member.status, 200) << by_member.error << by_member.body;
  EXPECT_EQ(config::Load(kConfigPath)->NodeID, "by-member");
  EXPECT_EQ(HTTPAs(kAgentAccount, "POST", "/stop").status, 200);
  EXPECT_EQ(Status()["running"], false);
  EXPECT_EQ(HTTPAs(kRoot, "POST", "/start").status, 200);
  EXPECT_EQ(Status()["running"], true);
}

TEST_F(AgentE2E, ASecondInstanceEndsWithStatus1AfterLoggingWhy) {
  AgentProcess first(Options());
  ASSERT_TRUE(first.WaitUntilServing());

  AgentProcess second(Options());
  EXPECT_EQ(second.WaitForExit(), 1);
  ASSERT_TRUE(second.WaitForStdout("already in use"));
  const auto out = second.StdoutLines();
  ASSERT_GE(out.size(), 2u);
  EXPECT_TRUE(out[out.size() - 2].ends_with("Agent listening on 127.0.0.1:18181"));
  EXPECT_NE(out.back().find("127.0.0.1:18181"), std::string::npos) << out.back();
  EXPECT_EQ(Status()["running"], true);  // the first one is untouched
}

TEST_F(AgentE2E, WithoutItsLogFileItLogsToStandardOutputAlone) {
  struct Case {
    const char* name;
    void (*spoil)();
    const char* reason;
  };
  const Case cases[] = {
      {"a file where the log folder should be",
       [] {
         fs::create_directories("/var/log");
         WriteFile(kLogDir, "a file where the log folder should be");
       },
       "Not a directory"},
      {"a read-only log folder",
       [] {
         fs::create_directories(kLogDir);
         ASSERT_EQ(::mount("tmpfs", kLogDir, "tmpfs", MS_RDONLY, "mode=0755"), 0);
       },
       "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first, so that it runs after the agent has ended.
    const struct Mend {
      ~Mend() {
        ::umount2(kLogDir, MNT_DETACH);  // when nothing is mounted, nothing happens
        std::error_code ignored;
        fs::remove_all(kLogDir, ignored);
      }
    } mend;
    c.spoil();
    AgentProcess agent(Options());
    ASSERT_TRUE(agent.WaitUntilServing());
    ASSERT_TRUE(agent.WaitForStdout("Agent listening"));
    const auto out = agent.StdoutLines();
    ASSERT_GE(out.size(), 2u);
    EXPECT_NE(
        out[0].find(std::string(" agent log open failed: open ") + kLogPath + ": " + c.reason),
        std::string::npos)
        << out[0];
    EXPECT_EQ(HTTPCall("GET", std::string(kControlURL) + "/logs").body, "");
  }
}

TEST_F(AgentE2E, AClosedStandardOutputStillLeavesEveryLineInTheLogFile) {
  ProcessOptions options = Options();
  options.close_stdout = true;
  AgentProcess agent(options);
  ASSERT_TRUE(agent.WaitUntilServing());
  EXPECT_NE(ReadFile(kLogPath).find("Agent listening on 127.0.0.1:18181"), std::string::npos);
  EXPECT_EQ(Status()["running"], true);
  // The log file did not land on descriptor 1: each line is in it once.
  const std::string log = ReadFile(kLogPath);
  EXPECT_EQ(log.find("Agent listening"), log.rfind("Agent listening"));
}

// Rotation as log rotation tools do it: the log moved away, then a hangup.
// The same process serves on, and its next lines land in a new file at the
// log's path.
TEST_F(AgentE2E, AHangupAfterTheLogWasMovedReopensItAtItsPath) {
  AgentProcess agent(Options());
  ASSERT_TRUE(agent.WaitUntilServing());
  const std::string moved = std::string(kLogPath) + ".1";
  fs::rename(kLogPath, moved);
  agent.Signal(SIGHUP);

  // Standard output has the entry just before the file does.
  ASSERT_TRUE(agent.WaitForStdout("agent log reopened"));
  StatusWhen([](json::object&) { return ReadFile(kLogPath).ends_with(" agent log reopened\n"); });
  EXPECT_TRUE(ReadFile(kLogPath).ends_with(" agent log reopened\n")) << ReadFile(kLogPath);
  const std::string old_log = ReadFile(moved);
  EXPECT_NE(old_log.find(" Agent listening on 127.0.0.1:18181\n"), std::string::npos);
  EXPECT_EQ(old_log.find("reopened"), std::string::npos);
  EXPECT_EQ(Status()["running"], true);
  EXPECT_EQ(HTTPCall("GET", std::string(kControlURL) + "/logs").body, ReadFile(kLogPath));
}

// The socket a service manager listens on for its services' messages, as
// systemd's NOTIFY_SOCKET names it: one datagram per message.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && path_.size() < sizeof address.sun_path &&
             ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next message; none after 20 s.
  std::optional<std::string> Receive() {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 20000) != 1) return std::nullopt;
    char message[4096];
    const ssize_t n = ::recv(fd_, message, sizeof message, 0);
    if (n < 0) return std::nullopt;
    return std::string(message, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(AgentE2E, UnderSystemdItSaysReadyOnceListeningAndFeedsTheWatchdog) {
  NotifySocket manager(dir_.File("notify"));
  ASSERT_TRUE(manager.bound()) << std::strerror(errno);
  ProcessOptions options = Options();
  options.env["NOTIFY_SOCKET"] = manager.path();
  options.env["WATCHDOG_USEC"] = "400000";  // a ping every 200 ms
  options.env["WATCHDOG_PID"] = "";
  AgentProcess agent(options);

  EXPECT_EQ(manager.Receive(), "READY=1");
  // Ready means serving: the control API answers at once.
  EXPECT_EQ(HTTPCall("GET", std::string(kControlURL) + "/status").status, 200);
  EXPECT_EQ(manager.Receive(), "WATCHDOG=1");
  EXPECT_EQ(manager.Receive(), "WATCHDOG=1");

  // Polling stopped on request is not a hang: the pings go on.
  EXPECT_EQ(HTTPCall("POST", std::string(kControlURL) + "/stop").status, 200);
  EXPECT_EQ(manager.Receive(), "WATCHDOG=1");
  EXPECT_EQ(manager.Receive(), "WATCHDOG=1");
}

}  // namespace
}  // namespace corbastrine
