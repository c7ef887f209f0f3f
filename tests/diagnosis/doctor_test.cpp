// corbastrine-ctl doctor against the agent's own control server, with a
// stand-in job service: each fault names the layer that broke, and a check
// made while the node polls joins that poll and keeps its job.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/ctl/run.h"
#include "internal/httpclient/http_client.h"
#include "internal/platform/process/environment.h"
#include "internal/timefmt/timestamp.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/job_service.h"

namespace corbastrine::diagnosis {
namespace {

using test_support::JobService;
using test_support::Reply;

struct CtlResult {
  int exit = -1;
  std::string out;
  std::string err;
};

// A port nothing listens on: bound, then closed again.
std::uint16_t ClosedPort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The service over HTTPS where the stand-in serves it; over plain HTTP in the
// Windows build, whose stand-in has no TLS (the check's TLS layer is then
// skipped, as it is on Windows anyway).
std::string URLOf(const JobService& service) {
  return JobService::HasHttps() ? service.HTTPSURL() : service.HTTPURL();
}

class DoctorTest : public test_support::AgentFixture {
 protected:
  // The node polls `base_url` with `trust` (the check has the same); its
  // period is long, so that only the first poll and the check's are made.
  void StartNode(const std::string& base_url, const httpclient::TLSTrust& trust) {
    std::filesystem::create_directories(dir_.path() / "etc");
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "alpha";
    cfg.Token = "tok-1";
    cfg.API.BaseURL = base_url;
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
    trust_ = trust;
    worker::RunnerOptions options;
    options.period = std::chrono::hours(1);
    options.min_spacing = std::chrono::milliseconds(0);
    options.request_timeout = std::chrono::seconds(20);
    options.client = httpclient::NewHTTPClient(trust);
    StartAgent(std::move(options));
  }

  CtlResult Doctor(bool json = false) {
    ctl::RunOptions options;
    options.agent = {.address = "127.0.0.1", .port = port_};
    options.config_path = cfg_path_;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> args{"doctor"};
    if (json) args.push_back("--json");
    const int exit = ctl::Run(args, options, in, out, err);
    return {exit, out.str(), err.str()};
  }

  // The first layer that failed, from --json; "" when none did.
  static std::string FailedLayer(const CtlResult& r) {
    const boost::json::value reply = boost::json::parse(r.out);
    const boost::json::value& failed = reply.at("failed");
    return failed.is_string() ? std::string(failed.get_string()) : "";
  }
};

TEST_F(DoctorTest, EachFaultNamesTheLayerThatBroke) {
  JobService service;
  JobService stranger;  // its authority signed nothing the service presents
  Reply dated = Reply::Status(204);
  const std::string expired_clock =
      timefmt::FormatHTTPDate(timefmt::Now().unix_nanos / 1'000'000'000 - 2 * 3600);
  struct Case {
    std::string name;
    std::string base_url;
    Reply reply;
    std::string ca_file;
    std::string layer;  // "" when every layer passes
    std::string shows;  // in the text output
  };
  dated.headers = {{"Date", expired_clock}};
  std::vector<Case> cases = {
      {"all pass", URLOf(service), Reply::Status(204), service.CAFile(), "", "every layer passed"},
      {"a name that does not resolve", "https://no-such-host.invalid:8443", Reply::Status(204),
       service.CAFile(), "addresses", "no-such-host.invalid does not resolve"},
      {"a closed port", "https://127.0.0.1:" + std::to_string(ClosedPort()), Reply::Status(204),
       service.CAFile(), "tcp", "nothing answers on port"},
      {"a token refused", URLOf(service), Reply::Status(401), service.CAFile(), "poll",
       "the service refused the node's token"},
      {"a Date 2 hours off", URLOf(service), dated, service.CAFile(), "clock",
       "s ahead of the service's"},
      {"a service in trouble", URLOf(service), Reply::Status(503, "busy"), service.CAFile(), "poll",
       "the node recorded: http 503: busy"},
  };
  if (JobService::HasHttps()) {
    cases.push_back({"an unknown issuer", service.HTTPSURL(), Reply::Status(204), stranger.CAFile(),
                     "tls", "not trusted for 127.0.0.1"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopAgent();
    service.RespondAlways(c.reply);
    StartNode(c.base_url, {.ca_file = c.ca_file, .ca_dir = ""});
    ASSERT_TRUE(runner_->Start());

    const CtlResult json = Doctor(/*json=*/true);
    EXPECT_EQ(json.exit, c.layer.empty() ? 0 : 4) << json.out << json.err;
    EXPECT_EQ(FailedLayer(json), c.layer) << json.out;

    // Within 10 s: the same check, shown for people.
    const CtlResult text = Doctor();
    EXPECT_EQ(text.exit, json.exit);
    EXPECT_NE(text.out.find(c.shows), std::string::npos) << text.out;
    if (!c.layer.empty()) {
      EXPECT_NE(text.out.find("first failure: " + c.layer + "\n"), std::string::npos) << text.out;
      EXPECT_NE(text.out.find("what to do: "), std::string::npos) << text.out;
    }
  }
}

#ifndef _WIN32
// A proxy that refuses every request with a 407, on a thread of its own.
class RefusingProxy {
 public:
  RefusingProxy()
      : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this] { Serve(); }) {}
  ~RefusingProxy() {
    // A connection of its own wakes the accept below, which then ends.
    stopping_ = true;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket wake(ioc);
    boost::system::error_code ignored;
    wake.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      boost::asio::streambuf request;
      boost::asio::read_until(socket, request, "\r\n\r\n", ec);
      const std::string refusal =
          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
          "realm=\"p\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(refusal), ec);
    }
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(DoctorTest, AProxyThatRefusesNamesTheProxyAndWhereItCameFrom) {
  JobService service;
  RefusingProxy proxy;
  ASSERT_EQ(
      ::setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1), 0);
  StartNode(service.HTTPSURL(), {.ca_file = service.CAFile(), .ca_dir = ""});
  ASSERT_TRUE(runner_->Start());
  const CtlResult r = Doctor();
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.out.find("proxy      FAILED   proxy: 407"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first failure: proxy\n"), std::string::npos) << r.out;
  EXPECT_TRUE(service.Requests().empty());
}

#endif

#ifdef _WIN32
// scripts/test-windows serves the poll over TLS beside wine (nginx) and
// trusts one server's certificate in the prefix's store, not the other's.
TEST_F(DoctorTest, WinHTTPsHandshakeIsJudgedAgainstTheSystemStore) {
  const std::optional<std::string> trusted =
      platform::GetEnvironmentValue("CORBASTRINE_TEST_TLS_TRUSTED_URL");
  const std::optional<std::string> untrusted =
      platform::GetEnvironmentValue("CORBASTRINE_TEST_TLS_UNTRUSTED_URL");
  if (!trusted || !untrusted) GTEST_SKIP() << "no TLS server named; scripts/test-windows runs one";
  struct Case {
    std::string url;
    std::string layer;
    std::string shows;
  };
  for (const Case& c : {Case{*trusted, "", "; trusted for localhost"},
                        Case{*untrusted, "tls", "; not trusted for localhost: "}}) {
    SCOPED_TRACE(c.url);
    StopAgent();
    StartNode(c.url, {});
    ASSERT_TRUE(runner_->Start());
    const CtlResult json = Doctor(/*json=*/true);
    EXPECT_EQ(FailedLayer(json), c.layer) << json.out;
    const CtlResult text = Doctor();
    EXPECT_NE(
        text.out.find("tls        " + std::string(c.layer.empty() ? "ok       " : "FAILED   ") +
                      "TLS, through WinHTTP; certificate for CN="),
        std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(c.shows), std::string::npos) << text.out;
  }
}
#endif

TEST_F(DoctorTest, BrokenSettingsNameTheFileAndSkipTheRest) {
  std::filesystem::create_directories(dir_.path() / "etc");
  test_support::WriteFile(cfg_path_, "{\"node_id\": ");
  StartAgent();
  ASSERT_TRUE(runner_->Start());
  const CtlResult r = Doctor();
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.out.find("settings   FAILED   cannot load " + cfg_path_), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tls        skipped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first failure: settings\n"), std::string::npos) << r.out;
}

TEST_F(DoctorTest, ACheckDuringThePollJoinsItAndKeepsItsJob) {
  JobService service;
  // The node's first poll is under way for a while, and brings a job. The
  // while is long beside the check's own layers (milliseconds, but seconds
  // on a loaded machine under wine), so that the check meets the poll still
  // under way.
  service.Respond([](const test_support::RecordedRequest&) {
    Reply job = Reply::JSON(R"({"jobId":"j-1","type":"x"})");
    job.delay = std::chrono::seconds(10);
    return job;
  });
  StartNode(URLOf(service), {.ca_file = service.CAFile(), .ca_dir = ""});
  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(service.WaitForRequests(1));

  // Two accounts ask at once: one check, joined to the node's own poll.
  CtlResult first;
  CtlResult second;
  std::thread other([&] { second = Doctor(); });
  first = Doctor();
  other.join();
  for (const CtlResult* r : {&first, &second}) {
    EXPECT_EQ(r->exit, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("job j-1 received, kept as the node's job"), std::string::npos) << r->out;
  }
  EXPECT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(*state_.LastJobID.Load(), "j-1");
  EXPECT_EQ(test_support::ReadFile(dir_.File("jobs/last_job.txt")), "j-1\n");
  EXPECT_EQ(polls_.Read().last_outcome, worker::Outcome::kJob);

  // Asked again within 10 s: the same result, and still no other poll.
  const CtlResult again = Doctor(/*json=*/true);
  EXPECT_EQ(again.exit, 0);
  EXPECT_EQ(service.Requests().size(), 1u);
}

TEST_F(DoctorTest, WhilePollingIsStoppedNoPollIsMade) {
  JobService service;
  StartNode(URLOf(service), {.ca_file = service.CAFile(), .ca_dir = ""});
  const CtlResult r = Doctor();
  EXPECT_EQ(r.exit, 4);
  EXPECT_NE(r.out.find("poll       FAILED   polling is stopped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start it with corbastrine-ctl start"), std::string::npos) << r.out;
  // The layers below the poll were still checked.
  EXPECT_NE(r.out.find(JobService::HasHttps() ? "tls        ok" : "tcp        ok"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(service.Requests().empty());
}

TEST_F(DoctorTest, NoAgentExitsThree) {
  ctl::RunOptions options;
  options.agent = {.address = "127.0.0.1", .port = ClosedPort()};
  options.config_path = cfg_path_;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args{"doctor"};
  EXPECT_EQ(ctl::Run(args, options, in, out, err), 3);
}

}  // namespace
}  // namespace corbastrine::diagnosis
