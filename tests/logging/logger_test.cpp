#include "internal/logging/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/files/files.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::logging {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

// The time prefix of an entry, "YYYY/MM/DD HH:MM:SS ", '#' for a digit.
constexpr std::string_view kShape = "####/##/## ##:##:## ";

// Whether `text` is entries with these messages, one after the other.
bool AreEntries(std::string_view text, const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    if (text.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (kShape[i] == '#' ? !digit : text[i] != kShape[i]) return false;
    }
    text.remove_prefix(kShape.size());
    if (!text.starts_with(message)) return false;
    text.remove_prefix(message.size());
  }
  return text.empty();
}

// A log file of the test's own that the logger writes to for the test's
// duration.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<platform::UniqueFD> file = platform::OpenForAppend(path_, 0644);
    ASSERT_TRUE(file) << file.error().message;
    file_ = std::move(*file);
    fd_ = file_.get();
  }
  void TearDown() override { UseStandardError(); }

  TempDir dir_;
  const std::string path_ = dir_.File("agent.log");
  platform::UniqueFD file_;
  int fd_ = -1;  // file_'s
};

TEST_F(LoggerTest, EntriesAreOneLineEachWithTheLocalTime) {
  UseDescriptors(fd_);
  Log("first");
  Log("ends in a newline\n");
  Log("");
  EXPECT_TRUE(AreEntries(ReadFile(path_), {"first\n", "ends in a newline\n", "\n"}))
      << ReadFile(path_);
}

TEST_F(LoggerTest, EntriesFromManyThreadsStayWhole) {
  UseDescriptors(fd_);
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long enough that an entry split into several writes would show.
      const std::string message(5000, static_cast<char>('a' + t));
      for (int i = 0; i < kEntries; ++i) Log(message);
    });
  }
  threads.clear();

  std::istringstream lines(ReadFile(path_));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const char letter = line.size() > kShape.size() ? line[kShape.size()] : '?';
    ASSERT_TRUE(AreEntries(line + "\n", {std::string(5000, letter) + "\n"})) << "line " << count;
  }
  EXPECT_EQ(count, kThreads * kEntries);
}

TEST_F(LoggerTest, AFailingFirstDestinationDoesNotCostTheSecondItsEntry) {
  int ends[2];
#ifdef _WIN32
  // A write to a pipe nobody reads fails with an error; there is no signal.
  ASSERT_EQ(_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT), 0);
  _close(ends[0]);  // a broken standard output
  UseDescriptors(ends[1], fd_);
  Log("still logged");
  _close(ends[1]);
#else
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);  // a broken standard output
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  UseDescriptors(ends[1], fd_);
  Log("still logged");
  std::signal(SIGPIPE, previous);
  ::close(ends[1]);
#endif
  EXPECT_TRUE(AreEntries(ReadFile(path_), {"still logged\n"})) << ReadFile(path_);
}

TEST_F(LoggerTest, FatalWritesItsEntryThenExitsWithStatusOne) {
#ifdef _WIN32
  // The statement runs in a new run of this program, whose fixture has a
  // temporary folder of its own: the file is named to it through the
  // environment, which that run inherits (and must not set again).
  if (std::getenv("CORBASTRINE_TEST_LOG") == nullptr) {
    ASSERT_EQ(_putenv_s("CORBASTRINE_TEST_LOG", path_.c_str()), 0);
  }
#endif
  EXPECT_EXIT(
      {
#ifdef _WIN32
        UseDescriptors(
            platform::OpenForAppend(std::getenv("CORBASTRINE_TEST_LOG"), 0644)->release());
#else
        UseDescriptors(fd_);
#endif
        Fatal("cannot go on");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_TRUE(AreEntries(ReadFile(path_), {"cannot go on\n"})) << ReadFile(path_);
}

#ifndef _WIN32
// Everything a non-blocking reader finds in `fd` now.
std::string Drain(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return got;
}

// Standard output that nobody reads (`corbastrine | sleep 1000`, a stalled
// journal) must not hold up whoever logs: were a write to wait, this test
// would never end. The log file still gets every entry, the reader only
// whole ones, and the descriptor shared with others keeps its flags.
TEST_F(LoggerTest, AStandardOutputNobodyReadsHoldsNothingUp) {
  struct Case {
    const char* name;
    int (*make)(int ends[2]);
  };
  const Case cases[] = {
      {"pipe", [](int ends[2]) { return ::pipe2(ends, O_CLOEXEC); }},
      {"socket",
       [](int ends[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    int ends[2];
    ASSERT_EQ(c.make(ends), 0);
    const int flags = ::fcntl(ends[1], F_GETFL);
    UseDescriptors(ends[1], fd_);
    constexpr int kEntries = 5000;  // some 600 kB: more than any buffer holds
    std::vector<std::string> messages;
    for (int i = 0; i < kEntries; ++i) {
      messages.push_back("entry " + std::to_string(i) + " " + std::string(100, 'x') + "\n");
      Log(messages.back());
    }
    EXPECT_EQ(::fcntl(ends[1], F_GETFL), flags);
    EXPECT_TRUE(AreEntries(ReadFile(path_), messages));

    // Whole entries in order, the last perhaps begun and not yet finished;
    // the next entry finishes it first.
    std::string got = Drain(ends[0]);
    Log("final");
    got += Drain(ends[0]);
    UseStandardError();
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(got.ends_with("final\n"));
    std::istringstream lines(got);
    int count = 0;
    std::size_t next = 0;  // entries appear in order, some left out
    for (std::string line; std::getline(lines, line) && line.find("final") == std::string::npos;
         ++count) {
      const std::size_t number = std::stoul(line.substr(kShape.size() + 6));
      ASSERT_GE(number, next);
      ASSERT_TRUE(AreEntries(line + "\n", {messages[number]})) << line;
      next = number + 1;
    }
    EXPECT_GT(count, 0);
    EXPECT_LT(count, kEntries);
  }
}

// An entry the reader takes only in part is finished before any later one
// reaches it; what comes meanwhile is dropped.
TEST_F(LoggerTest, AnEntryTakenInPartIsFinishedBeforeTheNext) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
  UseDescriptors(ends[1], fd_);
  const std::string long_message(10000, 'l');
  Log(long_message);  // the pipe takes 4096 bytes of it
  Log("dropped");     // the pipe is full
  std::string got = Drain(ends[0]);
  EXPECT_EQ(got.size(), 4096u);
  ASSERT_GT(::fcntl(ends[1], F_SETPIPE_SZ, 65536), 0);
  Log("after");
  got += Drain(ends[0]);
  UseStandardError();
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_TRUE(AreEntries(got, {long_message + "\n", "after\n"})) << got.substr(0, 200);
  EXPECT_TRUE(AreEntries(ReadFile(path_), {long_message + "\n", "dropped\n", "after\n"}));
}
#endif

}  // namespace
}  // namespace corbastrine::logging
