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
  std::vector<Entry> entries;
  history.ForEach(At(now_since_t0), [&](const Entry& e) { entries.push_back(e); });
  return entries;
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
    worker::Exchange exchange;
    std::string job_id;
    std::uint32_t duration_millis;
    std::uint16_t http_status;
  };
  const std::string full(kJobIDBytes, 'j');
  const std::vector<Case> cases = {
      {"a job",
       {.when = {},
        .outcome = worker::Outcome::kJob,
        .http_status = 200,
        .duration = milliseconds(12),
        .job_id = "j-1"},
       "j-1",
       12,
       200},
      {"an id of exactly the room", {.when = {}, .job_id = full}, full, 0, 0},
      {"a longer id", {.when = {}, .job_id = full + "tail"}, full, 0, 0},
      {"a character across the cut",
       {.when = {}, .job_id = std::string(kJobIDBytes - 1, 'j') + "\xC3\xA9"},  // é
       std::string(kJobIDBytes - 1, 'j'),
       0,
       0},
      {"an endless call and a strange status",
       {.when = {}, .http_status = 70000, .duration = hours(24 * 60)},
       "",
       std::numeric_limits<std::uint32_t>::max(),
       65535},
      {"a negative status and duration",
       {.when = {}, .http_status = -1, .duration = milliseconds(-5)},
       "",
       0,
       0},
  };
  for (const Case& c : cases) {
    History history;
    worker::Exchange e = c.exchange;
    e.when.unix_nanos = kT0;
    history.Record(e);
    const std::vector<Entry> read = Read(history, {});
    ASSERT_EQ(read.size(), 1u) << c.name;
    EXPECT_EQ(read[0].JobID(), c.job_id) << c.name;
    EXPECT_EQ(read[0].duration_millis, c.duration_millis) << c.name;
    EXPECT_EQ(read[0].http_status, c.http_status) << c.name;
    EXPECT_EQ(read[0].Outcome(), e.outcome) << c.name;
  }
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
