// The log file as rotation tools treat it: moved away, then reopened at the
// same path.
#include "internal/logging/log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/logging/logger.h"
#include "tests/support/temp_dir.h"
#ifndef _WIN32
#include "tests/support/stdout_capture.h"
#endif

namespace corbastrine::logging {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class LogFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string path_ = dir_.File("log/agent.log");
  const std::string moved_ = dir_.File("log/agent.log.1");
};

TEST_F(LogFileTest, AfterAMoveAReopenSendsLaterEntriesToANewFile) {
  {
    LogFile file(path_);
    file.Open();
    Log("before the move");
    fs::rename(path_, moved_);
    Log("still to the moved file");
    file.Reopen();
    Log("after the reopen");
  }
  const std::string old_file = ReadFile(moved_);
  EXPECT_THAT(old_file, HasSubstr(" before the move\n"));
  EXPECT_THAT(old_file, EndsWith(" still to the moved file\n"));
  const std::string new_file = ReadFile(path_);
  EXPECT_THAT(new_file, HasSubstr(" agent log reopened\n"));
  EXPECT_THAT(new_file, EndsWith(" after the reopen\n"));
  EXPECT_THAT(new_file, Not(HasSubstr("move")));
}

// Rotations while other threads log: every entry lands whole in exactly one
// of the files, none is lost between the old file and the new.
TEST_F(LogFileTest, EntriesLoggedDuringReopensLandWholeInOneFile) {
  constexpr int kThreads = 4;
  constexpr int kEntries = 2000;
  constexpr int kRotations = 20;
#ifndef _WIN32
  test_support::StandardOutputCapture out;  // not 8,000 lines on the test's output
#endif
  {
    LogFile file(path_);
    file.Open();
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEntries; ++i)
          Log("entry " + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (int r = 1; r <= kRotations; ++r) {
      fs::rename(path_, path_ + "." + std::to_string(r));
      file.Reopen();
    }
    threads.clear();
  }
  std::string all = ReadFile(path_);
  for (int r = 1; r <= kRotations; ++r) all += ReadFile(path_ + "." + std::to_string(r));
  std::istringstream lines(all);
  std::set<std::string> seen;
  int reopened = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t entry = line.find(" entry ");
    if (entry == std::string::npos) {
      EXPECT_THAT(line, EndsWith(" agent log reopened"));
      ++reopened;
      continue;
    }
    EXPECT_TRUE(seen.insert(line.substr(entry)).second) << line;
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads} * kEntries);
  EXPECT_EQ(reopened, kRotations);
}

#ifndef _WIN32
// A link planted where the moved file was is refused: entries go to standard
// output alone, never to the link's target nor the moved file, until a later
// reopen finds a file it may open.
TEST_F(LogFileTest, AReopenThatMeetsALinkLogsToStandardOutputAlone) {
  const std::string target = dir_.File("elsewhere");
  test_support::WriteFile(target, "not the agent's\n");
  test_support::StandardOutputCapture out;
  {
    LogFile file(path_);
    file.Open();
    fs::rename(path_, moved_);
    fs::create_symlink(target, path_);
    file.Reopen();
    Log("while refused");
    fs::remove(path_);
    file.Reopen();
    Log("after the link went");
  }
  out.Restore();
  const std::string logged = out.Read();
  EXPECT_THAT(logged,
              HasSubstr(" agent log reopen failed: open " + path_ + ": not a regular file\n"));
  EXPECT_THAT(logged, HasSubstr(" while refused\n"));
  EXPECT_EQ(ReadFile(target), "not the agent's\n");
  EXPECT_EQ(ReadFile(moved_), "");
  const std::string new_file = ReadFile(path_);
  EXPECT_THAT(new_file, Not(HasSubstr("refused")));
  EXPECT_THAT(new_file, EndsWith(" after the link went\n"));
}
#endif

}  // namespace
}  // namespace corbastrine::logging
