// A name server that never answers. The system's resolver then waits for it
// as long as /etc/resolv.conf allows (here 30 s a try, two tries), while the
// job service's name is looked up: the exchange must still end at its own
// limit, a stop must still return at once, the control API must go on
// answering, and lookups given up on must not pile up threads.
//
// Each test runs its body on a thread of its own in private network and mount
// namespaces (root only): a network with loopback alone, where a UDP socket on
// 127.0.0.1:53 takes queries and never answers, and the resolver's settings
// bind-mounted to point at it (and, for some tests, a hosts file naming
// loopback). Threads the body starts inherit them; the rest of the process,
// and the machine, see nothing of it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "internal/config/config_file.h"
#include "internal/httpclient/http_client.h"
#include "internal/httpclient/http_rules.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"

namespace corbastrine {
namespace {

using test_support::AgentFixture;
using test_support::ExchangeCount;
using test_support::HTTPReply;
using test_support::JobService;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::WriteFile;

using Clock = std::chrono::steady_clock;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A name only the silent server could answer for.
constexpr const char* kServiceURL = "https://jobs.never-answers.test";

httpclient::HTTPRequest Request(std::string url,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  httpclient::HTTPRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  return request;
}

// Threads of this process now.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// The platform's client, counting the exchanges that reach it (the runner
// first calls it with a stop already requested, which is not counted).
class CountingClient final : public httpclient::HTTPClient {
 public:
  explicit CountingClient(std::function<void()> reached) : reached_(std::move(reached)) {}

  base::Result<httpclient::HTTPResponse> Get(const httpclient::HTTPRequest& request,
                                             std::stop_token stop) override {
    if (!stop.stop_requested()) reached_();
    return client_->Get(request, stop);
  }

 private:
  const std::function<void()> reached_;
  const std::unique_ptr<httpclient::HTTPClient> client_ = httpclient::NewHTTPClient();
};

struct CycleReport;

class ResolverFaultTest : public AgentFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
    AgentFixture::SetUp();
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "alpha";
    cfg.API.BaseURL = kServiceURL;
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
  }

  void TearDown() override {
    AgentFixture::TearDown();
    if (name_server_ >= 0) ::close(name_server_);
  }

  // Runs `body` on a thread of its own in the private namespaces, where
  // `hosts`, when given, is the hosts file and is read before the name
  // server; the test is skipped when they cannot be made.
  void InSilentNetwork(const std::function<void()>& body, const std::string& hosts = "") {
    std::string failed;
    std::thread([&] {
      failed = EnterSilentNetwork(hosts);
      if (failed.empty()) body();
    }).join();
    if (!failed.empty()) GTEST_SKIP() << failed;
  }

  // Waits until the resolver has asked the silent server (false after 20 s).
  bool WaitForQuery() {
    pollfd p{.fd = name_server_, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, 20000) == 1;
  }

  worker::RunnerOptions Polling(std::chrono::milliseconds request_timeout) {
    worker::RunnerOptions options;
    options.period = std::chrono::hours(1);
    options.request_timeout = request_timeout;
    options.after_exchange = exchanges_.Callback();
    return options;
  }

  ExchangeCount exchanges_;

  // In a forked child (one thread): enters the silent network, drops to
  // `uid` with at most `tasks` tasks, and runs the agent through `cycles`
  // stop-start cycles, each stopping an exchange once it has reached the
  // client, then one exchange left to its limit.
  void RunCycles(CycleReport& report, uid_t uid, int tasks, int cycles);

  // "" once this thread is in the namespaces, otherwise why not.
  std::string EnterSilentNetwork(const std::string& hosts) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return "no network and mount namespaces";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount";

    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0);
    if (control >= 0) ::close(control);
    if (!up) return "cannot bring loopback up";

    name_server_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (name_server_ < 0 ||
        ::bind(name_server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return "cannot listen on 127.0.0.1:53";
    }

    // Only the DNS for host names (and the given hosts file), so that nothing
    // else answers first.
    const std::string resolv_conf = dir_.File("resolv.conf");
    const std::string nsswitch_conf = dir_.File("nsswitch.conf");
    const std::string hosts_file = dir_.File("hosts");
    WriteFile(resolv_conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    WriteFile(nsswitch_conf, hosts.empty() ? "hosts: dns\n" : "hosts: files dns\n");
    WriteFile(hosts_file, hosts);
    if (::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nsswitch_conf.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0 ||
        (!hosts.empty() &&
         ::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)) {
      return "cannot bind-mount the resolver's settings";
    }
    return "";
  }

 private:
  int name_server_ = -1;
};

TEST_F(ResolverFaultTest, TheExchangesLimitCoversTheNameLookup) {
  InSilentNetwork([&] {
    constexpr auto kLimit = std::chrono::seconds(2);
    auto runner = worker::Runner::New(cfg_path_, state_, Polling(kLimit));
    const Clock::time_point begun = Clock::now();
    ASSERT_TRUE(runner->Start());
    ASSERT_TRUE(WaitForQuery());
    ASSERT_TRUE(exchanges_.WaitFor(1));
    const Clock::duration took = Clock::now() - begun;
    EXPECT_GE(took, kLimit);
    EXPECT_LT(took, kLimit + std::chrono::seconds(3));
    EXPECT_THAT(*state_.LastErr.Load(), EndsWith(std::string(httpclient::kTimedOutMessage)));

    // Nothing of the exchange is left to wait for.
    const Clock::time_point stopping = Clock::now();
    runner.reset();
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(1));
  });
}

TEST_F(ResolverFaultTest, AStopDuringTheLookupReturnsAtOnceAndTheLoopEnds) {
  InSilentNetwork([&] {
    auto runner = worker::Runner::New(cfg_path_, state_, Polling(std::chrono::seconds(20)));
    ASSERT_TRUE(runner->Start());
    ASSERT_TRUE(WaitForQuery());

    Clock::time_point before = Clock::now();
    runner->Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_THAT(*state_.LastErr.Load(), EndsWith(std::string(httpclient::kCanceledMessage)));
    EXPECT_FALSE(state_.Online);

    // The loop's thread ends as promptly: the lookup's thread is not waited
    // for.
    before = Clock::now();
    runner.reset();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(exchanges_.Count(), 1);
  });
}

TEST_F(ResolverFaultTest, StopAndStatusAnswerWhileTheLookupHangs) {
  InSilentNetwork([&] {
    StartAgent(Polling(std::chrono::seconds(20)));
    ASSERT_TRUE(runner_->Start());
    ASSERT_TRUE(WaitForQuery());

    // As many stops at once as the server has threads, and more.
    std::vector<std::thread> stops;
    std::vector<HTTPReply> replies(4);
    const Clock::time_point before = Clock::now();
    for (HTTPReply& reply : replies) {
      stops.emplace_back([&] { reply = Call("POST", "/stop"); });
    }
    const HTTPReply status = Call("GET", "/status");
    for (std::thread& stop : stops) stop.join();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(status.status, 200);
    for (const HTTPReply& reply : replies) EXPECT_EQ(reply.status, 200) << reply.error;
    EXPECT_FALSE(runner_->IsRunning());
  });
}

TEST_F(ResolverFaultTest, ALookupStillRunningIsWaitedForOrRefused) {
  InSilentNetwork([&] {
    std::unique_ptr<httpclient::HTTPClient> client = httpclient::NewHTTPClient();
    const httpclient::HTTPRequest request = Request(std::string(kServiceURL) + "/worker/next");
    std::stop_source stop;
    base::Result<httpclient::HTTPResponse> abandoned;
    std::thread call([&] { abandoned = client->Get(request, stop.get_token()); });
    ASSERT_TRUE(WaitForQuery());
    stop.request_stop();
    call.join();
    ASSERT_FALSE(abandoned);
    EXPECT_THAT(abandoned.error().message, EndsWith(std::string(httpclient::kCanceledMessage)));
    const int threads = ThreadCount();

    // The same name: the lookup under way is waited for, within the call's
    // own limit.
    base::Result<httpclient::HTTPResponse> waited =
        client->Get(Request(request.url, std::chrono::milliseconds(300)), std::stop_token());
    ASSERT_FALSE(waited);
    EXPECT_THAT(waited.error().message, EndsWith(std::string(httpclient::kTimedOutMessage)));
    EXPECT_EQ(waited.error().kind, base::ErrorKind::kTimedOut);

    // Another name: refused at once, whatever the call's limit.
    const Clock::time_point before = Clock::now();
    base::Result<httpclient::HTTPResponse> refused =
        client->Get(Request("https://other.never-answers.test/worker/next"), std::stop_token());
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message,
                HasSubstr("name lookup for jobs.never-answers.test still in progress"));

    // Neither started a lookup of its own, which would still be waiting for
    // the name server on a thread of its own.
    EXPECT_EQ(ThreadCount(), threads);
  });
}

// The client's own lookups follow the system's resolver (here a hosts file)
// to the job service, through a redirect to another name, and to a proxy,
// which alone reaches the target by its name.
TEST_F(ResolverFaultTest, NamesAreLookedUpAsTheSystemsResolverSays) {
  InSilentNetwork(
      [&] {
        // Made here, so that it listens on this network's loopback.
        JobService service;
        service.Respond([&service](const RecordedRequest& r) {
          if (r.target.ends_with("/hop/1")) {
            return Reply::Redirect(302, service.HTTPURL("other.lan") + "/hop/0");
          }
          return Reply::Status(200, "done");
        });
        std::unique_ptr<httpclient::HTTPClient> client = httpclient::NewHTTPClient();
        // A name missing from the hosts file would wait out the limit.
        const auto get = [&](const std::string& url) {
          return client->Get(Request(url, std::chrono::seconds(5)), std::stop_token());
        };

        base::Result<httpclient::HTTPResponse> response =
            get(service.HTTPURL("jobs.lan") + "/hop/1");
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "done");

        ::setenv("http_proxy", service.HTTPURL("proxy.lan").c_str(), 1);
        response = get("http://unlisted.lan/worker/next");
        ::unsetenv("http_proxy");
        ASSERT_TRUE(response) << response.error().message;
        const std::vector<RecordedRequest> requests = service.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[1].target, "/hop/0");
        EXPECT_EQ(requests[2].target, "http://unlisted.lan/worker/next");
      },
      "127.0.0.1 jobs.lan other.lan proxy.lan\n");
}

// What the unprivileged child of the test below saw, sent back whole.
struct CycleReport {
  int cycles = 0;  // stop-start cycles completed
  int peak_threads = 0;
  int exchanges = 0;
  char last_err[512] = {};  // of the last exchange, left to run to its limit
  char failed[256] = {};    // why the child gave up, if it did
  bool skipped = false;
};

void CopyText(const std::string& text, char* to, std::size_t size) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

void ResolverFaultTest::RunCycles(CycleReport& report, uid_t uid, int tasks, int cycles) {
  const auto fail = [&](const std::string& why) {
    CopyText(why, report.failed, sizeof report.failed);
  };
  if (const std::string failed = EnterSilentNetwork(""); !failed.empty()) {
    report.skipped = true;
    return fail(failed);
  }
  const rlimit limit{.rlim_cur = static_cast<rlim_t>(tasks),
                     .rlim_max = static_cast<rlim_t>(tasks)};
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
      ::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setresuid(uid, uid, uid) != 0) {
    return fail("cannot drop to an unprivileged user");
  }

  ExchangeCount reached;
  worker::RunnerOptions options = Polling(std::chrono::seconds(2));
  options.min_spacing = std::chrono::milliseconds(5);
  options.client = std::make_shared<CountingClient>(reached.Callback());
  StartAgent(std::move(options));
  const auto sample = [&] { report.peak_threads = std::max(report.peak_threads, ThreadCount()); };
  for (int i = 1; i <= cycles; ++i) {
    if (Call("POST", "/start").status != 200) return fail("/start failed");
    if (!reached.WaitFor(i)) return fail("no exchange reached the client");
    sample();
    if (Call("POST", "/stop").status != 200) return fail("/stop failed");
    if (!exchanges_.WaitFor(i)) return fail("a stopped exchange did not end");
    sample();
    report.cycles = i;
  }
  if (Call("POST", "/start").status != 200) return fail("/start failed");
  const bool ended = exchanges_.WaitFor(cycles + 1);
  sample();
  report.exchanges = exchanges_.Count();
  CopyText(*state_.LastErr.Load(), report.last_err, sizeof report.last_err);
  if (!ended) fail("the last exchange did not end");
}

// The agent at its task limit: a client cycling /stop and /start while the
// name server never answers. Each abandoned exchange leaves its lookup
// behind; they must not add up. The agent's parts run in a forked child,
// under a user id of its own (no other process shares it, so RLIMIT_NPROC
// counts this child's threads alone) limited to 64 tasks, as the service's
// TasksMax is.
TEST_F(ResolverFaultTest, StopStartCyclesAtATaskLimitKeepThreadsBounded) {
  constexpr int kCycles = 60;
  constexpr int kTasks = 64;
  const uid_t uid = 1'000'000'000 + static_cast<uid_t>(::getpid());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path(), ignored)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0);
  }
  ASSERT_EQ(::lchown(dir_.path().c_str(), uid, uid), 0);

  int report_pipe[2];
  ASSERT_EQ(::pipe2(report_pipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report_pipe[0]);
    CycleReport report;
    RunCycles(report, uid, kTasks, kCycles);
    (void)!::write(report_pipe[1], &report, sizeof report);
    ::_exit(0);
  }
  ::close(report_pipe[1]);
  CycleReport report;
  std::size_t got = 0;
  pollfd p{.fd = report_pipe[0], .events = POLLIN, .revents = 0};
  while (got < sizeof report && ::poll(&p, 1, 90000) == 1) {
    const ssize_t n =
        ::read(report_pipe[0], reinterpret_cast<char*>(&report) + got, sizeof report - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report_pipe[0]);
  if (got < sizeof report) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(got, sizeof report) << "the child sent no report";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  if (report.skipped) GTEST_SKIP() << report.failed;
  EXPECT_STREQ(report.failed, "");

  RecordProperty("peak_threads", report.peak_threads);
  EXPECT_EQ(report.cycles, kCycles);
  EXPECT_LE(report.peak_threads, 12);
  // Every exchange was recorded, and the last, whose lookup was still not
  // answered, ran to its limit: the loop went on.
  EXPECT_EQ(report.exchanges, kCycles + 1);
  EXPECT_THAT(std::string(report.last_err), EndsWith(std::string(httpclient::kTimedOutMessage)));
}

}  // namespace
}  // namespace corbastrine
