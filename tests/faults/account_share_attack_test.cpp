// Attacks by a local account that is not the operator, against an agent run
// as root: it holds the connection cap with requests it never finishes, or
// the byte budget with heads it never ends, reconnecting whenever the agent
// closes one. The operator's first tries still succeed, promptly, another
// account still finds room, and polling goes on. The counts are the
// attack's own, scaled to a small cap and budget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/process/process_setup.h"
#include "tests/faults/account_crowd.h"
#include "tests/faults/attack_probes.h"
#include "tests/faults/fault_fixture.h"

namespace corbastrine {
namespace {

using test_support::AccountCrowd;
using test_support::FaultFixture;
using test_support::HTTPCall;
using test_support::HTTPReply;
using test_support::kSanitized;

using Millis = std::chrono::milliseconds;

constexpr std::size_t kKiB = 1024;
constexpr uid_t kStranger = 4243;
constexpr uid_t kOtherStranger = 4244;

class AccountShareAttackTest : public FaultFixture {
 protected:
  void SetUp() override {
    if (!AccountCrowd::CanMake()) GTEST_SKIP() << AccountCrowd::kCannotMake;
    platform::PrepareProcess();
    FaultFixture::SetUp();
  }

  // Heads of many sizes, so that what one leaves of the budget another
  // takes.
  static std::vector<std::string> FatHeads() {
    std::vector<std::string> heads;
    for (std::size_t i = 0; i < 64; ++i) {
      heads.push_back("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " +
                      std::string(2 * kKiB + i * i * 8, 'a'));
    }
    return heads;
  }

  // The control key, as the command line sends it.
  std::pair<std::string, std::string> KeyField() {
    std::string key = test_support::ReadFile(dir_.File("etc/control.key"));
    while (!key.empty() && key.back() == '\n') key.pop_back();
    return {"Authorization", "Bearer " + key};
  }

  // The operator's (this process's, root's) first tries, without the
  // control key unless `headers` carry it, each on a connection of its own:
  // those answered 200 within a second, of `rounds` of GET /status, POST
  // /stop, POST /start.
  int OperatorServed(int rounds, const std::vector<std::pair<std::string, std::string>>& headers) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port_);
    int served = 0;
    for (int i = 0; i < rounds; ++i) {
      for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
               {"GET", "/status"}, {"POST", "/stop"}, {"POST", "/start"}}) {
        const auto start = std::chrono::steady_clock::now();
        const HTTPReply reply = HTTPCall(method, url + target, "", headers);
        const auto took = std::chrono::steady_clock::now() - start;
        if (reply.status == 200 && (kSanitized || took <= Millis(1000))) {
          ++served;
        } else {
          // Told with the count the caller holds to, which may allow a few.
          misses_ += method + " " + target + ": " + std::to_string(reply.status) + " " +
                     reply.error + " after " +
                     std::to_string(std::chrono::duration_cast<Millis>(took).count()) + " ms\n";
        }
      }
    }
    RecordProperty("operator_served", std::to_string(served) + " of " + std::to_string(3 * rounds));
    return served;
  }

  // The operator's tries that were not served in time, one a line.
  std::string misses_;
};

// 2,000 dribbling connections against a cap of 1,024 (and 512 places over
// it), scaled: 60 against 32 and 16. Every seat is busy with a request in
// progress, so evicting the longest idle frees none, and every place over
// the cap is taken by a newcomer that pleads with a head it never ends
// (the rest take those places in turn); the operator's first tries must
// still get in.
TEST_F(AccountShareAttackTest, DribblingRequestsOfAnotherAccountLeaveTheOperatorIn) {
  constexpr int kCap = 32;
  constexpr int kCrowd = 60;
  constexpr int kRounds = 20;
  server_options_.max_connections = kCap;
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));

  AccountCrowd crowd(port_, {.uid = kStranger,
                             .count = kCrowd,
                             .heads = {"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: "}});
  ASSERT_TRUE(crowd.Holding(std::chrono::seconds(30), kCrowd - kCap - kCap / 2))
      << "the crowd never filled the cap";
  const int served = OperatorServed(kRounds, {});
  EXPECT_GE(served * 100, 3 * kRounds * 95) << served << " of " << 3 * kRounds << "\n" << misses_;
  EXPECT_TRUE(exchanges_.WaitForMore(2)) << "polling stopped";
}

// 700 heads of 33 KiB against a budget of 16 MiB (29 MiB wanted), scaled:
// 160 against 4 MiB (5.3 MiB wanted). The operator's requests with 3 KiB of
// headers (more than a connection holds without the budget) all find room,
// and so does another account's: the crowd's account holds no more than its
// share.
TEST_F(AccountShareAttackTest, FatHeadsOfAnotherAccountLeaveRoomForTheOperatorAndOthers) {
  constexpr int kCrowd = 480;
  constexpr int kRounds = 10;
  server_options_.memory_budget = 4 << 20;
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));

  AccountCrowd crowd(port_, {.uid = kStranger, .count = kCrowd, .heads = FatHeads()});
  ASSERT_TRUE(crowd.Holding(std::chrono::seconds(30), 1)) << "the crowd never filled the budget";
  const std::string large(3 * kKiB, 'h');
  EXPECT_EQ(OperatorServed(kRounds, {{"X-Honest", large}}), 3 * kRounds) << misses_;
  EXPECT_EQ(AccountCrowd::StatusAs(kOtherStranger, port_,
                                   "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Other: " + large +
                                       "\r\nConnection: close\r\n\r\n"),
            200);
  EXPECT_TRUE(exchanges_.WaitForMore(2)) << "polling stopped";
}

// Where the agent cannot tell accounts apart (the Windows service, which
// may open no other account's process), the same crowd is one owner with
// every honest client; the operator's requests that carry the control key,
// as the command line's do, still get in, and polling goes on. A try may
// still be closed unread when the crowd's reconnects take every place over
// the cap just as it comes (docs/control-api.md): the few the dribbling
// test allows are allowed here too.
TEST_F(AccountShareAttackTest, WhereNoAccountIsKnownTheControlKeyLetsTheOperatorIn) {
  constexpr int kCap = 32;
  constexpr int kCrowd = 60;
  constexpr int kRounds = 10;
  server_options_.max_connections = kCap;
  finds_no_account_ = true;
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));

  AccountCrowd crowd(port_, {.uid = kStranger,
                             .count = kCrowd,
                             .heads = {"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: "}});
  ASSERT_TRUE(crowd.Holding(std::chrono::seconds(30), kCrowd - kCap - kCap / 2))
      << "the crowd never filled the cap";
  const int served = OperatorServed(kRounds, {KeyField()});
  EXPECT_GE(served * 100, 3 * kRounds * 95) << served << " of " << 3 * kRounds << "\n" << misses_;
  const HTTPReply saved = Call("POST", "/config", R"({"node_id": "beta"})");
  EXPECT_EQ(saved.status, 200) << saved.error;
  EXPECT_TRUE(exchanges_.WaitForMore(2)) << "polling stopped";
}

// The same where no account is known: the crowd, one owner with every
// client without the key, holds at most what is not kept for the operator;
// the operator's requests with the key, as the command line sends them,
// and a change with a large body, all find room. (A head must reach its key
// before it counts: one larger than a connection holds without the budget
// needs room in the crowd's part first.)
TEST_F(AccountShareAttackTest, WhereNoAccountIsKnownFatHeadsLeaveRoomForTheControlKey) {
  constexpr int kCrowd = 480;
  constexpr int kRounds = 10;
  server_options_.memory_budget = 4 << 20;
  // Seats for all: the budget alone is tried here, the cap above.
  server_options_.max_connections = 1024;
  finds_no_account_ = true;
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));

  AccountCrowd crowd(port_, {.uid = kStranger, .count = kCrowd, .heads = FatHeads()});
  ASSERT_TRUE(crowd.Holding(std::chrono::seconds(30), 1)) << "the crowd never filled the budget";
  EXPECT_EQ(OperatorServed(kRounds, {KeyField()}), 3 * kRounds) << misses_;
  const HTTPReply saved =
      Call("POST", "/config", R"({"node_id": "beta"})" + std::string(64 * kKiB, ' '));
  EXPECT_EQ(saved.status, 200) << saved.error;
  EXPECT_TRUE(exchanges_.WaitForMore(2)) << "polling stopped";
}

// The operator's change in progress, begun while the agent was quiet (its
// account never asked), is not ended for another account's newcomer while
// it waits on the hardware probe: it is saved and answered. Two requests
// of one account began as quietly, and every other seat is held, one each,
// by accounts that a newcomer of yet another account may take from.
TEST_F(AccountShareAttackTest, TheOperatorsChangeInProgressIsNeverEndedForANewcomer) {
  constexpr int kCap = 8;
  server_options_.max_connections = kCap;
  StartPolling();
  ASSERT_TRUE(exchanges_.WaitFor(1));
  // The probe of the change takes its time from here on, and says through a
  // FIFO when it has begun: the change is then in progress.
  const std::string begun = (tools_dir() / "probe-begun").string();
  ASSERT_EQ(::mkfifo(begun.c_str(), 0600), 0);
  const int begun_fd = ::open(begun.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(begun_fd, 0);
  test_support::WriteFile(tools_dir() / "nvidia-smi",
                          "#!/bin/sh\necho begun >'" + begun + "'\nsleep 3\nexit 1\n");
  ::chmod((tools_dir() / "nvidia-smi").c_str(), 0755);

  std::promise<HTTPReply> change;
  std::thread operator_change([&] {
    change.set_value(HTTPCall("POST", "http://127.0.0.1:" + std::to_string(port_) + "/config",
                              R"({"node_id": "beta"})"));
  });
  pollfd probe{.fd = begun_fd, .events = POLLIN, .revents = 0};
  // Kept open to the end, so that no later probe waits for a reader.
  const bool probing = ::poll(&probe, 1, 10000) == 1;
  if (!probing) {
    operator_change.join();
    ::close(begun_fd);
  }
  ASSERT_TRUE(probing) << "the operator's change never reached its probe";
  const std::string drip = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ";
  std::vector<std::unique_ptr<AccountCrowd>> crowds;
  crowds.push_back(std::make_unique<AccountCrowd>(
      port_, AccountCrowd::Options{.uid = kStranger, .count = 2, .heads = {drip}}));
  ASSERT_TRUE(crowds.back()->Holding(std::chrono::seconds(10), 0));
  for (uid_t uid = 4301; uid <= 4308; ++uid) {
    crowds.push_back(std::make_unique<AccountCrowd>(
        port_, AccountCrowd::Options{.uid = uid, .count = uid == 4308 ? 4 : 1, .heads = {drip}}));
    ASSERT_TRUE(crowds.back()->Holding(std::chrono::seconds(10), 0));
  }
  auto answered = change.get_future();
  const HTTPReply reply = answered.get();
  operator_change.join();
  ::close(begun_fd);
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_NE(test_support::ReadFile(cfg_path_).find("\"beta\""), std::string::npos);
}

}  // namespace
}  // namespace corbastrine
