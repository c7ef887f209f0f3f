// The process series as the system gives them: this test process's memory,
// a start time of moments ago, and (Linux) its descriptors counted exactly.
#include "internal/metrics/process_facts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "internal/metrics/process_series.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corbastrine::metrics {
namespace {

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ProcessFactsTest, TellsOfThisProcess) {
  const ProcessFacts facts = ReadProcessFacts();
  ASSERT_TRUE(facts.resident_bytes);
  EXPECT_GT(*facts.resident_bytes, 100u * 1024);
  EXPECT_LT(*facts.resident_bytes, 1024u * 1024 * 1024);
  ASSERT_TRUE(facts.cpu_seconds);
  EXPECT_GE(*facts.cpu_seconds, 0);
  // Each test case runs in a process of its own, started just now.
  ASSERT_TRUE(facts.start_time_seconds);
  EXPECT_LE(*facts.start_time_seconds, NowSeconds() + 1);
  EXPECT_GT(*facts.start_time_seconds, NowSeconds() - 120);

  Exposition out;
  WriteProcessSeries(out, facts);
  EXPECT_NE(out.text().find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
  EXPECT_NE(out.text().find("process_start_time_seconds "), std::string::npos);
#ifdef _WIN32
  EXPECT_FALSE(facts.open_fds);
  EXPECT_EQ(out.text().find("process_open_fds"), std::string::npos);
#endif
}

#ifndef _WIN32
TEST(ProcessFactsTest, CountsEachOpenDescriptor) {
  const auto before = ReadProcessFacts().open_fds;
  ASSERT_TRUE(before);
  std::vector<int> opened;
  for (int i = 0; i < 5; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ReadProcessFacts().open_fds, *before + 5);
  for (const int fd : opened) ::close(fd);
  EXPECT_EQ(ReadProcessFacts().open_fds, *before);
}
#endif

}  // namespace
}  // namespace corbastrine::metrics
