// A process killed outright while it saves the configuration: whatever the
// moment, the file left behind loads, and holds one of the versions saved.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "tests/support/temp_dir.h"

namespace corbastrine {
namespace {

using test_support::TempDir;

// Versions of different lengths, so that a file cut short or mixed from two
// of them cannot pass for one.
std::vector<config::Config> Versions() {
  std::vector<config::Config> versions;
  for (int i = 0; i < 5; ++i) {
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "node-" + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 700, 'n');
    cfg.Payout = std::string(static_cast<std::size_t>(4 - i) * 300, 'p');
    cfg.CPU.Cap = 0.1 * (i + 1);
    cfg.GPU.Enabled = i % 2 == 1;
    versions.push_back(cfg);
  }
  return versions;
}

// The child: saves the versions in turn for ever, reporting each completed
// save with one byte on `report`.
[[noreturn]] void SaveForever(const std::string& path, const std::vector<config::Config>& versions,
                              std::size_t first, int report) {
  for (std::size_t i = first;; ++i) {
    if (!config::Save(path, versions[i % versions.size()])) ::_exit(1);
    const char saved = 's';
    if (::write(report, &saved, 1) != 1) ::_exit(2);
  }
}

// Reads up to `wanted` reports; fewer when the child ended first.
int ReadReports(int fd, int wanted) {
  int got = 0;
  char bytes[64];
  while (got < wanted) {
    const ssize_t n = ::read(fd, bytes, std::min<std::size_t>(sizeof bytes, wanted - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  return got;
}

TEST(CrashSafetyTest, ASaveKilledAtAnyMomentLeavesAWholeConfiguration) {
  TempDir dir;
  const std::string path = dir.File("etc/config.json");
  const std::vector<config::Config> versions = Versions();
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> saves_before_kill(1, 12);

  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      SaveForever(path, versions, static_cast<std::size_t>(round), report[1]);
    }
    ::close(report[1]);

    // The kill lands wherever the child has got to in the save after these.
    const int wanted = saves_before_kill(random);
    const int reported = ReadReports(report[0], wanted);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(report[0]);
    ASSERT_EQ(reported, wanted) << "the child stopped saving, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const auto loaded = config::Load(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_THAT(versions, ::testing::Contains(*loaded));
  }
}

}  // namespace
}  // namespace corbastrine
