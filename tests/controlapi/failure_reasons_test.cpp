// Each failure reason made to happen for real, through the runner, the
// platform's HTTP client and the agent: a job service stand-in (with
// certificates expired, not yet valid, for another name, from an authority
// nobody trusts), a proxy stand-in that wants credentials, a closed port, a
// name that does not resolve, a settings file that does not load. Each case
// then reads the reason and its line where the node's state is shown:
// /status, /health, /metrics, the day's history and `corbastrine-ctl
// status` (the page is tested in tests/browser).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config_file.h"
#include "internal/ctl/commands/status_format.h"
#include "internal/httpclient/http_client.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/failure_reason.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"
#include "tests/support/under_wine.h"

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace corbastrine {
namespace {

using test_support::JobService;
using test_support::Reply;
using test_support::ServerCertificate;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using worker::FailureReason;

constexpr std::chrono::hours kDay{24};

std::uint16_t ClosedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), std::uint16_t{0}});
  return acceptor.local_endpoint().port();
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedVariable() {
    if (old_) {
      Set(*old_);
    } else {
      Set("");
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void Set(const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value.c_str());
#else
    if (value.empty()) {
      ::unsetenv(name_.c_str());
    } else {
      ::setenv(name_.c_str(), value.c_str(), 1);
    }
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// What a case sets up before the one exchange.
struct Scene {
  config::Config cfg = config::DefaultConfig();
  std::optional<std::string> cfg_text;  // written in place of `cfg`
  std::shared_ptr<httpclient::HTTPClient> client;
  std::chrono::milliseconds timeout{20000};
  std::vector<std::unique_ptr<JobService>> services;
  std::vector<std::unique_ptr<ScopedVariable>> variables;
  // Needs a name that nothing resolves (see InPrivateResolver).
  bool unresolvable_name = false;

  JobService& Service(const ServerCertificate& certificate = {}) {
    services.push_back(std::make_unique<JobService>(certificate));
    return *services.back();
  }
  // A client that trusts `service`'s authority.
  void Trust(const JobService& service) {
    client = httpclient::NewHTTPClient({.ca_file = service.CAFile(), .ca_dir = ""});
  }
  void Variable(const std::string& name, const std::string& value) {
    variables.push_back(std::make_unique<ScopedVariable>(name, value));
  }
};

struct StandIn {
  const char* name;
  FailureReason reason;
  std::string says;  // in the line
  std::function<void(Scene&)> arrange;
  bool warning = false;
  bool needs_https = false;
  // Wine's WinHTTP sends a request to a loopback service straight, past the
  // proxy the request names.
  bool not_under_wine = false;
};

void PrintTo(const StandIn& c, std::ostream* os) { *os << c.name; }

// A reply whose Date is two hours off the machine's clock.
Reply TwoHoursOff(int status, int direction) {
  Reply r = Reply::Status(status);
  r.headers.emplace_back("Date", timefmt::FormatHTTPDate(timefmt::Now().unix_nanos / 1'000'000'000 +
                                                         direction * 7200));
  return r;
}

std::string Secure(const JobService& service) {
  return JobService::HasHttps() ? service.HTTPSURL() : service.HTTPURL();
}

const std::vector<StandIn>& StandIns() {
  static const std::vector<StandIn> cases = {
      {"settings that do not load", FailureReason::kSettings, "line 2, column 1",
       [](Scene& s) { s.cfg_text = "{\"node_id\": \n}"; }},
      {"a base URL that is not http", FailureReason::kSettings, "not an absolute http or https",
       [](Scene& s) { s.cfg.API.BaseURL = "ftp://jobs.example"; }},
      {"a name that does not resolve", FailureReason::kDNS,
       "jobs.corbastrine-unknown.invalid does not resolve",
       [](Scene& s) {
         s.cfg.API.BaseURL = "http://jobs.corbastrine-unknown.invalid";
         s.unresolvable_name = true;
       }},
      {"a closed port", FailureReason::kConnect, "port ",
       [](Scene& s) { s.cfg.API.BaseURL = "http://127.0.0.1:" + std::to_string(ClosedPort()); }},
      {"a proxy that wants credentials", FailureReason::kProxy, "407",
       [](Scene& s) {
         JobService& proxy = s.Service();
         Reply wants = Reply::Status(407);
         wants.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
         proxy.RespondAlways(wants);
         JobService& service = s.Service();
         s.Trust(service);
         s.cfg.API.BaseURL = Secure(service);
         const std::string variable = JobService::HasHttps() ? "https_proxy" : "http_proxy";
         s.Variable(variable, proxy.HTTPURL());
         s.Variable("no_proxy", "");
         s.Variable("NO_PROXY", "");
       },
       false, false, true},
      {"an authority nobody trusts", FailureReason::kTLS, "is not trusted",
       [](Scene& s) {
         JobService& service = s.Service();
         JobService& other = s.Service();
         s.Trust(other);
         s.cfg.API.BaseURL = service.HTTPSURL();
       },
       false, true},
      // The Windows tests' own TLS server (scripts/test-windows), with a
      // certificate that is in no store. (Wine's WinHTTP gives neither the
      // secure-failure flags nor the certificate: the line names the host.)
      {"a certificate in no store", FailureReason::kTLS, "localhost",
       [](Scene& s) {
         const char* url = std::getenv("CORBASTRINE_TEST_TLS_UNTRUSTED_URL");
         s.cfg.API.BaseURL = url != nullptr ? url : "";
       }},
      {"an expired certificate", FailureReason::kTLS, "has expired",
       [](Scene& s) {
         JobService& service = s.Service({.not_before = -2 * kDay, .not_after = -kDay});
         s.Trust(service);
         s.cfg.API.BaseURL = service.HTTPSURL();
       },
       false, true},
      {"a certificate not valid yet", FailureReason::kClock, "is not valid yet",
       [](Scene& s) {
         JobService& service = s.Service({.not_before = kDay, .not_after = 2 * kDay});
         s.Trust(service);
         s.cfg.API.BaseURL = service.HTTPSURL();
       },
       false, true},
      {"a certificate for another name", FailureReason::kTLS, "not for the name asked, 127.0.0.1",
       [](Scene& s) {
         JobService& service = s.Service({.names = "DNS:jobs.elsewhere.example"});
         s.Trust(service);
         s.cfg.API.BaseURL = service.HTTPSURL();
       },
       false, true},
      {"a 401", FailureReason::kAuth, "--token-file",
       [](Scene& s) {
         JobService& service = s.Service();
         service.RespondAlways(Reply::Status(401, "bad token"));
         s.cfg.API.BaseURL = service.HTTPURL();
       }},
      {"a 401 while the clock is 2 h off", FailureReason::kClock, "2 h behind",
       [](Scene& s) {
         JobService& service = s.Service();
         service.RespondAlways(TwoHoursOff(401, +1));
         s.cfg.API.BaseURL = service.HTTPURL();
       }},
      {"polls that work while the clock is 2 h off", FailureReason::kClock, "2 h ahead of",
       [](Scene& s) {
         JobService& service = s.Service();
         service.RespondAlways(TwoHoursOff(204, -1));
         s.cfg.API.BaseURL = service.HTTPURL();
       },
       true},
      {"a 404", FailureReason::kNotFound, "/api/worker/next (HTTP 404)",
       [](Scene& s) {
         JobService& service = s.Service();
         service.RespondAlways(Reply::Status(404));
         s.cfg.API.BaseURL = service.HTTPURL() + "/api";
       }},
      {"a 429", FailureReason::kRateLimited, "come back in 2 min",
       [](Scene& s) {
         JobService& service = s.Service();
         Reply slow = Reply::Status(429);
         slow.headers.emplace_back("Retry-After", "120");
         service.RespondAlways(slow);
         s.cfg.API.BaseURL = service.HTTPURL();
       }},
      {"a 503", FailureReason::kService, "HTTP 503",
       [](Scene& s) {
         JobService& service = s.Service();
         service.RespondAlways(Reply::Status(503, "busy"));
         s.cfg.API.BaseURL = service.HTTPURL();
       }},
      {"a reply that is not JSON", FailureReason::kReply, "is not JSON",
       [](Scene& s) {
         JobService& service = s.Service();
         service.RespondAlways(Reply::Status(200, "<html>sign in</html>"));
         s.cfg.API.BaseURL = service.HTTPURL();
       }},
      {"no reply in time", FailureReason::kTimeout, "no full reply within",
       [](Scene& s) {
         JobService& service = s.Service();
         Reply never;
         never.mode = Reply::Mode::kNeverAnswer;
         service.RespondAlways(never);
         s.cfg.API.BaseURL = service.HTTPURL();
         s.timeout = std::chrono::milliseconds(500);
       }},
  };
  return cases;
}

class FailureReasonsTest : public test_support::AgentFixture,
                           public ::testing::WithParamInterface<StandIn> {
 protected:
  // Runs `body` where a name outside the hosts file resolves to nothing at
  // once: on a thread of its own in a private mount namespace whose
  // nsswitch.conf asks the hosts file alone (root only, on Linux). Threads it
  // starts inherit it. Elsewhere the name is under .invalid, which no
  // resolver answers for.
  void InPrivateResolver(const std::function<void()>& body) {
#ifdef __linux__
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    std::string failed;
    std::thread([&] {
      const std::string nsswitch = dir_.File("nsswitch.conf");
      test_support::WriteFile(nsswitch, "hosts: files\n");
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
        failed = "cannot make a private mount namespace";
        return;
      }
      body();
    }).join();
    if (!failed.empty()) GTEST_SKIP() << failed;
#else
    body();
#endif
  }

  test_support::ExchangeCount exchanges_;
};

TEST_P(FailureReasonsTest, TheReasonAndItsLineShowWhereverTheStateDoes) {
  const StandIn& c = GetParam();
  if (c.needs_https && !JobService::HasHttps()) GTEST_SKIP() << "no HTTPS stand-in here";
  if (c.not_under_wine && test_support::UnderWine()) GTEST_SKIP() << "wine bypasses the proxy";
  Scene scene;
  scene.cfg.NodeID = "node-4b1d";
  scene.cfg.Token = "token-71ce";
  c.arrange(scene);
  if (scene.cfg.API.BaseURL.empty()) GTEST_SKIP() << "no such server here";
  const std::string name(worker::FailureReasonName(c.reason));

  const auto body = [&] {
    if (scene.cfg_text) {
      ASSERT_TRUE(config::EnsureDir(cfg_path_));
      test_support::WriteFile(cfg_path_, *scene.cfg_text);
    } else {
      ASSERT_TRUE(config::Save(cfg_path_, scene.cfg));
    }
    worker::RunnerOptions options;
    options.period = std::chrono::hours(1);
    options.min_spacing = std::chrono::milliseconds(0);
    options.request_timeout = scene.timeout;
    options.client = scene.client;
    options.after_exchange = exchanges_.Callback();
    StartAgent(std::move(options));
    ASSERT_TRUE(runner_->Start());
    ASSERT_TRUE(exchanges_.WaitFor(1));

    const test_support::HTTPReply status = Call("GET", "/status");
    ASSERT_EQ(status.status, 200);
    const boost::json::value parsed = boost::json::parse(status.body);
    const boost::json::value& problem = parsed.at("problem");
    ASSERT_TRUE(problem.is_object()) << status.body;
    EXPECT_EQ(problem.at("reason").as_string(), name);
    const std::string line(problem.at("line").as_string());
    EXPECT_THAT(line, HasSubstr(c.says));
    EXPECT_EQ(problem.at("warning").as_bool(), c.warning);
    for (const char* secret : {"token-71ce", "node-4b1d", "nodeId"}) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
    }

    // A first failure is within the grace a start is given: still healthy,
    // but named.
    // A wait the service asked for is no failure either, and says why.
    const std::string health = Call("GET", "/health").body;
    if (c.reason == FailureReason::kRateLimited) {
      EXPECT_THAT(health, HasSubstr("; " + name + ": "));
    } else {
      EXPECT_THAT(health, StartsWith("ok, but " + name + ": "));
    }

    const std::string metrics = Call("GET", "/metrics").body;
    EXPECT_THAT(metrics, HasSubstr("corbastrine_poll_failures_total{reason=\"" + name + "\"} " +
                                   (c.warning ? "0" : "1") + "\n"));
    for (const FailureReason other : worker::kFailureReasons) {
      EXPECT_THAT(metrics, HasSubstr("corbastrine_poll_failures_total{reason=\"" +
                                     std::string(worker::FailureReasonName(other)) + "\"} "));
    }

    EXPECT_THAT(Call("GET", "/history").body,
                HasSubstr(c.warning ? R"("reason":null)" : "\"reason\":\"" + name + "\""));

    const base::Result<std::string> summary = ctl::FormatStatus(status.body, 0, "page");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_THAT(*summary, HasSubstr((c.warning ? "warning:" : "problem:")));
    EXPECT_THAT(*summary, HasSubstr(name + ": " + line.substr(0, 40)));
  };
  if (scene.unresolvable_name) {
    InPrivateResolver(body);
  } else {
    body();
  }
  StopAgent();
}

INSTANTIATE_TEST_SUITE_P(StandIns, FailureReasonsTest, ::testing::ValuesIn(StandIns()),
                         [](const ::testing::TestParamInfo<StandIn>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace corbastrine
