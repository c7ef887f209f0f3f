#include "internal/history/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace corbastrine::history {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kT0 = 1'800'000'000'000'000'000;  // 2027-01-15, in nanoseconds

std::int64_t At(std::chrono::nanoseconds since_t0) { return kT0 + since_t0.count(); }

worker::Exchange ExchangeAt(std::chrono::nanoseconds since_t0,
                            worker::Outcome outcome = worker::Outcome::kNoJob) {
  return {.when = {.unix_nanos = At(since_t0)}, .outcome = outcome, .http_status = 204};
}

std::vector<Entry> Read(const History& history, std::chrono::nanoseconds now_since_t0) {
  return history.Entries(At(now_since_t0));
}

std::vector<std::int64_t> SecondsSinceT0(const std::vector<Entry>& entries) {
  std::vector<std::int64_t> out;
  for (const Entry& e : entries) out.push_back((e.unix_millis - kT0 / 1000000) / 1000);
  return out;
}

TEST(HistoryTest, KeepsTheNewestEntriesOldestFirstOnceFull) {
  History history;
  const int recorded = static_cast<int>(kCapacity) + 360;
  for (int i = 0; i < recorded; ++i) history.Record(ExchangeAt(seconds(i)));

  const std::vector<std::int64_t> kept = SecondsSinceT0(Read(history, seconds(recorded)));
  ASSERT_EQ(kept.size(), kCapacity);
  EXPECT_EQ(kept.front(), 360);
  EXPECT_EQ(kept.back(), recorded - 1);
  for (std::size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i], kept[i - 1] + 1) << i;
}

TEST(HistoryTest, ShowsOnlyTheLastDay) {
  History history;
  for (const auto at : {hours(0), hours(1), hours(23), hours(25)}) history.Record(ExchangeAt(at));

  // The hour-0 entry went when the hour-25 one came; hour 1 is on the edge.
  EXPECT_EQ(SecondsSinceT0(Read(history, hours(25))),
            (std::vector<std::int64_t>{3600, 23 * 3600, 25 * 3600}));
  // Read later, with nothing recorded meanwhile (polling stopped).
  EXPECT_EQ(SecondsSinceT0(Read(history, hours(30))),
            (std::vector<std::int64_t>{23 * 3600, 25 * 3600}));
  EXPECT_EQ(SecondsSinceT0(Read(history, hours(48))), (std::vector<std::int64_t>{25 * 3600}));
  EXPECT_TRUE(Read(history, hours(50)).empty());

  // A clock set back: the entry stays in the order it came, and shows.
  history.Record(ExchangeAt(hours(24)));
  EXPECT_EQ(SecondsSinceT0(Read(history, hours(26))),
            (std::vector<std::int64_t>{23 * 3600, 25 * 3600, 24 * 3600}));
}

TEST(HistoryTest, KeepsEachFieldWithinItsRoom) {
  struct Case {
    const char* name;
    std::string job_id;
    int http_status;
    std::chrono::milliseconds duration;
    std::string kept_job_id;
    std::uint16_t kept_http_status;
    std::uint32_t kept_duration_millis;
  };
  const std::string full(kJobIDBytes, 'j');
  const Case cases[] = {
      {"a job", "j-1", 200, milliseconds(12), "j-1", 200, 12},
      {"an id of exactly the room", full, 200, {}, full, 200, 0},
      {"a longer id", full + "tail", 200, {}, full, 200, 0},
      {"a character across the cut",
       std::string(kJobIDBytes - 1, 'j') + "\xC3\xA9",
       200,
       {},
       std::string(kJobIDBytes - 1, 'j'),
       200,
       0},  // é
      {"an endless call and a strange status", "", 70000, hours(24 * 60), "", 65535,
       std::numeric_limits<std::uint32_t>::max()},
      {"a negative status and duration", "", -1, milliseconds(-5), "", 0, 0},
  };
  for (const Case& c : cases) {
    History history;
    history.Record({.when = {.unix_nanos = kT0},
                    .outcome = worker::Outcome::kJob,
                    .http_status = c.http_status,
                    .duration = c.duration,
                    .job_id = c.job_id});
    const std::vector<Entry> read = Read(history, {});
    ASSERT_EQ(read.size(), 1u) << c.name;
    EXPECT_EQ(read[0].JobID(), c.kept_job_id) << c.name;
    EXPECT_EQ(read[0].http_status, c.kept_http_status) << c.name;
    EXPECT_EQ(read[0].duration_millis, c.kept_duration_millis) << c.name;
    EXPECT_EQ(read[0].Outcome(), worker::Outcome::kJob) << c.name;
  }
}

// Only what came after the time asked for, however many entries that is.
TEST(HistoryTest, EntriesAfterATimeAreOnlyTheNewerOnes) {
  History history;
  for (int i = 0; i < 100; ++i) history.Record(ExchangeAt(seconds(i)));
  const auto after = [&](std::int64_t second) {
    return SecondsSinceT0(history.Entries(At(seconds(100)), kT0 / 1000000 + second * 1000));
  };
  EXPECT_EQ(after(97), (std::vector<std::int64_t>{98, 99}));
  EXPECT_TRUE(after(99).empty());
  EXPECT_EQ(after(9).size(), 90u);
  EXPECT_EQ(after(-1).size(), 100u);
}

// The poll loop writes while the control API reads (ThreadSanitizer checks
// the locking); every read is in order.
TEST(HistoryTest, ReadsWhileWrittenSeeEntriesInOrder) {
  History history(64);
  std::jthread writer([&] {
    for (int i = 0; i < 5000; ++i) history.Record(ExchangeAt(milliseconds(i)));
  });
  for (int round = 0; round < 200; ++round) {
    const std::vector<Entry> read = Read(history, seconds(5));
    ASSERT_LE(read.size(), 64u);
    for (std::size_t i = 1; i < read.size(); ++i) {
      ASSERT_LT(read[i - 1].unix_millis, read[i].unix_millis);
    }
  }
}

}  // namespace
}  // namespace corbastrine::history
