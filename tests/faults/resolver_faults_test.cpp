// A name server that never answers. The system's resolver then waits for it
// as long as /etc/resolv.conf allows (here 30 s a try, two tries), while the
// job service's name is looked up: the exchange must still end at its own
// limit, a stop must still return at once, and the control API must go on
// answering.
//
// Each test runs its body on a thread of its own in private network and mount
// namespaces (root only): a network with loopback alone, where a UDP socket on
// 127.0.0.1:53 takes queries and never answers, and the resolver's settings
// bind-mounted to point at it. Threads the body starts inherit them; the rest
// of the process, and the machine, see nothing of it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "internal/config/config_file.h"
#include "internal/platform/http_rules.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/exchange_count.h"

namespace corbastrine {
namespace {

using test_support::AgentFixture;
using test_support::ExchangeCount;
using test_support::HttpReply;
using test_support::WriteFile;

using Clock = std::chrono::steady_clock;
using ::testing::EndsWith;

// A name only the silent server could answer for.
constexpr const char* kServiceUrl = "https://jobs.never-answers.test";

class ResolverFaultTest : public AgentFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
    AgentFixture::SetUp();
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "alpha";
    cfg.API.BaseURL = kServiceUrl;
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
  }

  void TearDown() override {
    AgentFixture::TearDown();
    if (name_server_ >= 0) ::close(name_server_);
  }

  // Runs `body` on a thread of its own in the private namespaces; the test is
  // skipped when they cannot be made.
  void InSilentNetwork(const std::function<void()>& body) {
    std::string failed;
    std::thread([&] {
      failed = EnterSilentNetwork();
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

 private:
  // "" once this thread is in the namespaces, otherwise why not.
  std::string EnterSilentNetwork() {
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

    // Only the DNS for host names, so that nothing else answers first.
    const std::string resolv_conf = dir_.File("resolv.conf");
    const std::string nsswitch_conf = dir_.File("nsswitch.conf");
    WriteFile(resolv_conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n");
    WriteFile(nsswitch_conf, "hosts: dns\n");
    if (::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nsswitch_conf.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
      return "cannot bind-mount the resolver's settings";
    }
    return "";
  }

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
    EXPECT_THAT(*state_.LastErr.Load(), EndsWith(std::string(platform::kTimedOut)));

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
    EXPECT_THAT(*state_.LastErr.Load(), EndsWith(std::string(platform::kCanceled)));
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
    std::vector<HttpReply> replies(4);
    const Clock::time_point before = Clock::now();
    for (HttpReply& reply : replies) {
      stops.emplace_back([&] { reply = Call("POST", "/stop"); });
    }
    const HttpReply status = Call("GET", "/status");
    for (std::thread& stop : stops) stop.join();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(status.status, 200);
    for (const HttpReply& reply : replies) EXPECT_EQ(reply.status, 200) << reply.error;
    EXPECT_FALSE(runner_->IsRunning());
  });
}

}  // namespace
}  // namespace corbastrine
