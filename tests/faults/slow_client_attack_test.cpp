// Attacks that hold the control server's resources by being slow rather
// than big, each with its own bytes and counts: replies asked for and never
// read, connections by the ten thousand that never send a byte, and large
// bodies and heads held open under the stall limit. Under each the agent's
// peak memory grows by less than 64 MiB, honest clients are served, and
// polling goes on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/history/history.h"
#include "internal/platform/process/limits.h"
#include "internal/platform/process/process_setup.h"
#include "tests/faults/attack_probes.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/raw_connection.h"

namespace corbastrine {
namespace {

using test_support::FaultFixture;
using test_support::HonestProbe;
using test_support::HTTPReply;
using test_support::kSanitized;
using test_support::PeakGrowth;
using test_support::RawConnection;
using test_support::Reply;
using test_support::ReplyStatuses;

using Millis = std::chrono::milliseconds;
using Crowd = std::vector<std::unique_ptr<RawConnection>>;

constexpr long kMemoryBoundKiB = 64 * 1024;
constexpr Millis kHonestWithin{1000};
constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1 << 20;
// Honest requests made while an attack goes on.
constexpr int kHonestTries = 40;

std::string GetStatus() { return "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// GET `target` as an honest client that reads the whole reply but keeps
// none of its body, so that the test's own memory does not grow with large
// replies; the status, or 0 when none came whole.
int GetAndDrop(std::uint16_t port, std::string_view target) {
  RawConnection c(port);
  if (!c.Send("GET " + std::string(target) +
              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return 0;
  }
  const auto head = c.TryRead(/*to_head=*/true);
  if (!head) return 0;
  const std::optional<std::size_t> body = c.DropToEnd();
  const std::string length((*head)[boost::beast::http::field::content_length]);
  return body && std::to_string(*body) == length ? head->result_int() : 0;
}

// GetAndDrop, and how long it took.
HonestProbe::Result TimedGetAndDrop(std::uint16_t port, std::string_view target) {
  const auto start = std::chrono::steady_clock::now();
  const int status = GetAndDrop(port, target);
  return {status, std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start)};
}

class SlowClientAttackTest : public FaultFixture {
 protected:
  void SetUp() override {
    // The process as the program sets it up: its descriptor limit raised,
    // large blocks of memory given back as soon as they are freed.
    platform::PrepareProcess();
    FaultFixture::SetUp();
  }

  void ExpectWithinBound(const PeakGrowth& peak) {
    const long kib = peak.KiB();
    RecordProperty("peak_growth_kib", std::to_string(kib));
    if (kSanitized) return;
    EXPECT_LT(kib, kMemoryBoundKiB) << "KiB more at the peak";
  }

  // Every honest call was answered, with one of `allowed`, within the goal.
  static void ExpectAnswered(const std::vector<HonestProbe::Result>& results,
                             const std::set<int>& allowed) {
    ASSERT_FALSE(results.empty());
    Millis slowest{0};
    for (const HonestProbe::Result& r : results) slowest = std::max(slowest, r.took);
    RecordProperty("honest_calls", std::to_string(results.size()));
    RecordProperty("honest_slowest_ms", std::to_string(slowest.count()));
    for (const HonestProbe::Result& r : results) {
      EXPECT_TRUE(allowed.contains(r.status)) << r.status;
      if (!kSanitized) {
        EXPECT_LE(r.took, kHonestWithin);
      }
    }
  }

  // Polling went on through the attack.
  void ExpectPollingGoesOn() { EXPECT_TRUE(exchanges_.WaitForMore(2)); }

  // Sixteen connections, each of which sends `request` and reads nothing.
  void AskAndNeverRead(Crowd& crowd, const std::string& request) {
    for (int i = 0; i < 16; ++i) {
      crowd.push_back(std::make_unique<RawConnection>());
      crowd.back()->LimitReceiveBuffer(4096);
      ASSERT_TRUE(crowd.back()->Connect(port_));
      ASSERT_TRUE(crowd.back()->Send(request));
    }
  }

  // Sixteen connections ask for /status, whose reply is at least
  // `reply_size`, and never read it. The replies they hold stay within the
  // budget: the rest get 503 and are closed. An honest client's /status is
  // answered within a second throughout (503 while the budget is held), and
  // in full again once the unread replies were given up.
  void AttackWithUnreadStatus(std::size_t reply_size) {
    const HTTPReply whole = Call("GET", "/status");
    ASSERT_EQ(whole.status, 200);
    ASSERT_GE(whole.body.size(), reply_size);

    const PeakGrowth peak;
    Crowd crowd;
    ASSERT_NO_FATAL_FAILURE(AskAndNeverRead(crowd, GetStatus()));
    // Asked over and over (no pause needed: each call is the pace) until
    // one is served in full.
    std::vector<HonestProbe::Result> honest;
    const auto give_up = std::chrono::steady_clock::now() + 10 * server_options_.stall_limit;
    while (honest.empty() || honest.back().status != 200) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "never served in full";
      honest.push_back(TimedGetAndDrop(port_, "/status"));
    }
    ExpectWithinBound(peak);
    ExpectAnswered(honest, {200, 503});
    EXPECT_GT(honest.size(), 1u) << "the unread replies held nothing";

    // No attacker got a whole reply: 503, or a reply cut short.
    for (const auto& attacker : crowd) {
      const std::vector<int> statuses = ReplyStatuses(attacker->ReadToEnd().value_or(""));
      EXPECT_TRUE(statuses.empty() || statuses == std::vector<int>{503});
    }
    ExpectPollingGoesOn();
  }

  // Sends `head` on each of `count` connections, every byte taken by the
  // server, and none of the requests complete.
  Crowd HoldOpen(int count, std::string_view head) {
    Crowd crowd;
    for (int i = 0; i < count; ++i) {
      crowd.push_back(std::make_unique<RawConnection>(port_));
      EXPECT_TRUE(crowd.back()->connected()) << i;
      crowd.back()->LimitSendBuffer(16 * 1024);
      EXPECT_TRUE(crowd.back()->Send(head)) << i;
    }
    return crowd;
  }

  // Honest requests made while `crowd` holds on; at least 95 % succeed, and
  // the attack was still on when they were done.
  void ExpectHonestServed(const Crowd& crowd, const std::string& method, const std::string& target,
                          const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    int served = 0;
    for (int i = 0; i < kHonestTries; ++i) {
      if (Call(method, target, body, headers).status == 200) ++served;
    }
    RecordProperty("honest_served", std::to_string(served) + " of " + std::to_string(kHonestTries));
    EXPECT_GE(served * 100, kHonestTries * 95) << served << " of " << kHonestTries;
    int still_held = 0;
    for (const auto& attacker : crowd) still_held += attacker->Answered() ? 0 : 1;
    EXPECT_EQ(still_held, static_cast<int>(crowd.size()));
  }
};

// POST /config with a node_id of 1 MiB of '<', which /status shows twice,
// each '<' as "\u003c": a 12 MiB reply.
TEST_F(SlowClientAttackTest, StatusRepliesNobodyReadsStayWithinTheBudget) {
  server_options_.stall_limit = Millis(2000);
  StartPolling();
  const std::string json = R"({"node_id":")" + std::string(kMiB - 64, '<') + R"("})";
  ASSERT_EQ(Call("POST", "/config", json).status, 200);
  AttackWithUnreadStatus(11 * kMiB);
}

// A job service that answers with a 1 MiB error body of '<': /status shows
// it as last_err, a 6 MiB reply.
TEST_F(SlowClientAttackTest, StatusRepliesWithAHugeErrorNobodyReadsStayWithinTheBudget) {
  server_options_.stall_limit = Millis(2000);
  service_.RespondAlways(Reply::Status(500, std::string(kMiB, '<')));
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));
  AttackWithUnreadStatus(5 * kMiB);
}

// A full day of jobs whose ids are all '<' (32 each), which /history shows as
// "\u003c": its largest reply, about 2.5 MiB, that any account may ask for.
// Sixteen connections ask for it and never read: meanwhile honest requests
// for it are answered within a second (503 while the budget is held),
// memory stays within the bound and polling goes on. (A reply this size may
// fit the kernel's socket buffers whole, so the budget need not be held.)
TEST_F(SlowClientAttackTest, HistoryRepliesNobodyReadsShutNoOneOut) {
  server_options_.stall_limit = Millis(2000);
  StartPolling();
  const std::int64_t now = timefmt::Now().unix_nanos;
  for (std::size_t i = 0; i < history::kCapacity; ++i) {
    history_.Record(
        {.when = {.unix_nanos =
                      now - static_cast<std::int64_t>(history::kCapacity - i) * 1000000000},
         .outcome = worker::Outcome::kJob,
         .http_status = 200,
         .job_id = std::string(history::kJobIDBytes, '<')});
  }
  const HTTPReply whole = Call("GET", "/history");
  ASSERT_EQ(whole.status, 200);
  ASSERT_GE(whole.body.size(), 2 * kMiB);

  const PeakGrowth peak;
  Crowd crowd;
  ASSERT_NO_FATAL_FAILURE(
      AskAndNeverRead(crowd, "GET /history HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::vector<HonestProbe::Result> honest;
  for (int i = 0; i < 5; ++i) honest.push_back(TimedGetAndDrop(port_, "/history"));
  ExpectWithinBound(peak);
  ExpectAnswered(honest, {200, 503});
  ExpectPollingGoesOn();
}

// Connections to a loopback port opened and held by a child process of its
// own, since one process may hold only so many descriptors. The child makes
// system calls only (it is forked from a process with threads), and gives
// up a connection that is not accepted within 10 s.
class SilentCrowd {
 public:
  SilentCrowd(std::uint16_t port, int count) {
    int report[2];
    int release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Nothing else the parent has open stays open here: another crowd's
      // end of its release pipe above all, which would keep that crowd
      // from ever seeing its release.
      const int low = std::min(report[1], release[0]);
      const int high = std::max(report[1], release[0]);
      ::close_range(3, low - 1, 0);
      ::close_range(low + 1, high - 1, 0);
      ::close_range(high + 1, ~0U, 0);
      // Nor does it outlive the test if the test dies.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      HoldOpen(port, count, report[1], release[0]);
    }
    ::close(report[1]);
    ::close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }
  ~SilentCrowd() {
    if (release_ >= 0) ::close(release_);  // the child then closes them all
    if (child_ > 0) (void)::waitpid(child_, nullptr, 0);
    if (report_ >= 0) ::close(report_);
  }
  SilentCrowd(const SilentCrowd&) = delete;
  SilentCrowd& operator=(const SilentCrowd&) = delete;

  // How many connections the child opened once it is done; -1 when it
  // failed to say within `patience`.
  int Opened(std::chrono::seconds patience) {
    pollfd ready{report_, POLLIN, 0};
    int opened = -1;
    if (::poll(&ready, 1, static_cast<int>(patience.count() * 1000)) == 1 &&
        ::read(report_, &opened, sizeof opened) != sizeof opened) {
      opened = -1;
    }
    return opened;
  }

 private:
  [[noreturn]] static void HoldOpen(std::uint16_t port, int count, int report, int release) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const timeval patience{.tv_sec = 10, .tv_usec = 0};
    int opened = 0;
    for (; opened < count; ++opened) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    }
    (void)::write(report, &opened, sizeof opened);
    char byte;
    while (::read(release, &byte, 1) > 0) {
    }
    ::_exit(0);
  }

  pid_t child_ = -1;
  int report_ = -1;
  int release_ = -1;
};

// 20,000 connections opened and held, never sending a byte (by two
// processes of 10,000 each). The agent keeps no more than its connection
// cap, evicting the longest idle for each newcomer, so descriptors are left
// for polling and for an honest client.
TEST_F(SlowClientAttackTest, TwentyThousandSilentConnectionsShutNoOneOut) {
  constexpr int kCrowds = 2;
  constexpr int kEach = 10000;
  const std::optional<std::size_t> descriptors = platform::DescriptorLimit();
  if (descriptors && *descriptors < kEach + 1024) {
    GTEST_SKIP() << "each attacking process needs " << kEach + 1024
                 << " descriptors; the limit here is " << *descriptors;
  }
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));

  const PeakGrowth peak;
  HonestProbe probe(port_);
  std::vector<std::unique_ptr<SilentCrowd>> crowds;
  for (int i = 0; i < kCrowds; ++i) crowds.push_back(std::make_unique<SilentCrowd>(port_, kEach));
  for (const auto& crowd : crowds) EXPECT_EQ(crowd->Opened(std::chrono::seconds(120)), kEach);
  // While every attacking connection is still held on the attacker's side:
  ExpectAnswered(probe.Results(), {200});
  EXPECT_EQ(Call("GET", "/status").status, 200);
  ExpectPollingGoesOn();
  ExpectWithinBound(peak);
}

// Sixteen connections each post an update announcing 1 MiB and send
// 516 KiB of it at once, then hold on (an attacker drips a byte now and then
// to stay under the stall limit; this test is over long before it). The
// budget counts the bytes that arrived, so honest updates still fit.
TEST_F(SlowClientAttackTest, LargeBodiesHeldOpenLeaveRoomForHonestUpdates) {
  StartPolling();
  const std::string head =
      "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kMiB) +
      "\r\n\r\n" + R"({"node_id":"held")" + std::string(516 * kKiB, ' ');
  const PeakGrowth peak;
  const Crowd crowd = HoldOpen(16, head);
  ExpectHonestServed(crowd, "POST", "/config", R"({"node_id":"honest"})");
  ExpectWithinBound(peak);
  ExpectPollingGoesOn();
}

// 280 connections each send 33 KiB of a head that never ends, then hold on.
// A request with 3 KiB of headers, beyond what a connection holds without
// the budget, still finds room.
TEST_F(SlowClientAttackTest, LargeHeadsHeldOpenLeaveRoomForHonestLargeHeads) {
  StartPolling();
  const std::string head =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(33 * kKiB, 'a');
  const PeakGrowth peak;
  const Crowd crowd = HoldOpen(280, head);
  ExpectHonestServed(crowd, "GET", "/status", "", {{"X-Honest", std::string(3 * kKiB, 'h')}});
  ExpectWithinBound(peak);
  ExpectPollingGoesOn();
}

}  // namespace
}  // namespace corbastrine
