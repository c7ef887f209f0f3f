// The watchdog's heartbeat: when the signs of progress count as a stall, and
// the thread that pings only while they do not.
#include "internal/service/heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "internal/logging/logger.h"
#include "internal/platform/files/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::service {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct StallCase {
  const char* name;
  std::optional<std::chrono::seconds> io_age;  // how long ago the I/O threads answered a probe
  std::optional<std::chrono::seconds> due_in;  // when the poll loop must go on (negative: past)
  const char* stall;                           // part of the reason; "" for none
};

TEST(HeartbeatStallTest, PingsOnlyWhileEveryPartShowsProgress) {
  // Limits: I/O threads silent for 10 s, the poll loop 10 s past due. An
  // exchange is due by its start plus its 20 s limit.
  const StallCase cases[] = {
      {"all fresh", 1s, 5s, ""},
      {"loop waiting for its next tick", 0s, 9s, ""},
      {"exchange under way, within its limit", 0s, 20s - 19s, ""},
      {"exchange past its limit, within the margin", 0s, 20s - 29s, ""},
      {"exchange past its limit and the margin", 0s, 20s - 31s, "poll loop is 11 s overdue"},
      {"runner stopped", 0s, std::nullopt, ""},
      {"probe answered just within the limit", 10s, 5s, ""},
      {"I/O threads stuck", 11s, 5s, "I/O threads have run nothing for 11 s"},
      {"I/O threads stuck while the runner is stopped", 30s, std::nullopt, "run nothing"},
      {"not serving", std::nullopt, 5s, "does not serve"},
  };
  const SteadyTime now{1000h};
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Progress progress;
    if (c.io_age) progress.io = now - *c.io_age;
    if (c.due_in) progress.poll_due = now + *c.due_in;
    const std::optional<std::string> stall =
        Stall(progress, now, {.io_silence = 10s, .poll_grace = 10s});
    if (*c.stall == '\0') {
      EXPECT_EQ(stall, std::nullopt);
    } else {
      ASSERT_TRUE(stall.has_value());
      EXPECT_THAT(*stall, HasSubstr(c.stall));
    }
  }
}

// Progress the test sets, and the heartbeat's pings and reads of it, to wait
// on.
class Signs {
 public:
  Progress Read() {
    std::lock_guard lock(mu_);
    ++reads_;
    changed_.notify_all();
    return progress_;
  }
  void Ping() {
    std::lock_guard lock(mu_);
    ++pings_;
    changed_.notify_all();
  }
  void Set(Progress progress) {
    std::lock_guard lock(mu_);
    progress_ = progress;
  }
  // Waits until `what` holds of (reads, pings); false after 20 s.
  template <class Pred>
  bool WaitUntil(Pred what) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return what(reads_, pings_); });
  }
  int Pings() {
    std::lock_guard lock(mu_);
    return pings_;
  }
  int Reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  Progress progress_;
  int reads_ = 0;
  int pings_ = 0;
};

TEST(HeartbeatTest, FallsSilentWhileStalledAndSaysSoOnce) {
  test_support::TempDir dir;
  const test_support::LogCapture log_capture(dir.File("log"));

  const SteadyTime now{1000h};
  const Progress fresh{.io = now, .poll_due = now + 5s};
  const Progress hung_loop{.io = now, .poll_due = now - 1h};
  Signs signs;
  signs.Set(fresh);
  {
    Heartbeat heartbeat({.interval = 1ms,
                         .progress = [&] { return signs.Read(); },
                         .ping = [&] { signs.Ping(); },
                         .now = [now] { return now; }});
    ASSERT_TRUE(signs.WaitUntil([](int, int pings) { return pings >= 3; }));

    signs.Set(hung_loop);
    // A check already under way may still ping: count from the one after.
    const int reads = signs.Reads();
    ASSERT_TRUE(signs.WaitUntil([&](int r, int) { return r >= reads + 2; }));
    const int pings = signs.Pings();
    ASSERT_TRUE(signs.WaitUntil([&](int r, int) { return r >= reads + 6; }));
    EXPECT_EQ(signs.Pings(), pings);

    signs.Set(fresh);
    ASSERT_TRUE(signs.WaitUntil([&](int, int p) { return p >= pings + 2; }));
  }

  const std::string log = log_capture.Read();
  EXPECT_THAT(log, HasSubstr("watchdog: no ping while the poll loop is 3600 s overdue\n"));
  EXPECT_EQ(log.find("no ping"), log.rfind("no ping")) << log;
  EXPECT_THAT(log, HasSubstr("watchdog: progress again; pinging\n"));
}

TEST(HeartbeatTest, EndsAtOnceWhenDestroyed) {
  Signs signs;
  {
    // The first check is an hour away: destruction must not wait for it.
    Heartbeat heartbeat(
        {.interval = 1h, .progress = [&] { return signs.Read(); }, .ping = [&] { signs.Ping(); }});
  }
  EXPECT_EQ(signs.Reads(), 0);
  EXPECT_EQ(signs.Pings(), 0);
}

}  // namespace
}  // namespace corbastrine::service
