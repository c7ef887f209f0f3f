// The configuration's file system failing under the agent: a save that cannot
// complete is refused and leaves the old file whole, and a configuration that
// goes missing is reported by every exchange until it is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/config/config_file.h"
#include "tests/faults/fault_fixture.h"

namespace corbastrine {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test_support::AgentFixture;
using test_support::FaultFixture;
using test_support::HTTPReply;
using test_support::ReadFile;
using test_support::WriteFile;

// Mounts made by the test live in a mount namespace of its own, entered by
// this thread before the agent starts its threads (which inherit it): they
// show nowhere else and vanish with the process, however it ends.
bool EnterPrivateMountNamespace() {
  return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Takes whatever the file system has left, pages or inodes, one small file at
// a time.
void FillUp(const fs::path& mount) {
  const std::string block(4096, 'f');
  for (int i = 0; i < 100000; ++i) {
    const std::string name = (mount / ("filler-" + std::to_string(i))).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool full = ::write(fd, block.data(), block.size()) != std::ssize(block);
    ::close(fd);
    if (full) return;
  }
  ADD_FAILURE() << "the file system never filled up";
}

void Unfill(const fs::path& mount) {
  for (const auto& entry : fs::directory_iterator(mount)) {
    if (entry.path().filename().string().starts_with("filler-")) fs::remove(entry.path());
  }
}

void RemountReadOnly(const fs::path& mount) {
  ASSERT_EQ(::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
}

void RemountWritable(const fs::path& mount) {
  ASSERT_EQ(::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
}

struct Spoiler {
  std::string name;
  std::string mount_options;  // of the tmpfs that holds the configuration
  void (*spoil)(const fs::path& mount);
  void (*mend)(const fs::path& mount);
};

void PrintTo(const Spoiler& spoiler, std::ostream* out) { *out << spoiler.name; }

class ConfigFileSystemTest : public AgentFixture, public ::testing::WithParamInterface<Spoiler> {
 protected:
  void TearDown() override {
    AgentFixture::TearDown();
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }

  fs::path mount_;
  bool mounted_ = false;
};

TEST_P(ConfigFileSystemTest, AFailedSaveIs500AndTheOldFileStaysWhole) {
  if (!EnterPrivateMountNamespace()) GTEST_SKIP() << "needs root and mount namespaces";
  const Spoiler& spoiler = GetParam();
  mount_ = fs::path(cfg_path_).parent_path();
  fs::create_directories(mount_);
  ASSERT_EQ(::mount("tmpfs", mount_.c_str(), "tmpfs", 0, spoiler.mount_options.c_str()), 0);
  mounted_ = true;

  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "before";
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  const std::string before = ReadFile(cfg_path_);
  StartAgent();

  spoiler.spoil(mount_);
  HTTPReply reply = Call("POST", "/config", R"({"node_id":"after"})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "save failed");
  EXPECT_EQ(ReadFile(cfg_path_), before);
  EXPECT_FALSE(fs::exists(cfg_path_ + ".tmp"));
  const json::value status = json::parse(Call("GET", "/status").body);
  EXPECT_EQ(status.at("node_id"), "before");

  // Nothing is stuck: once there is room again, the same update succeeds.
  spoiler.mend(mount_);
  reply = Call("POST", "/config", R"({"node_id":"after"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const auto saved = config::Load(cfg_path_);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->NodeID, "after");
}

INSTANTIATE_TEST_SUITE_P(
    Spoilers, ConfigFileSystemTest,
    ::testing::Values(Spoiler{"NoSpaceLeft", "size=64k,mode=0755", FillUp, Unfill},
                      Spoiler{"NoInodesLeft", "size=1m,nr_inodes=16,mode=0755", FillUp, Unfill},
                      Spoiler{"ReadOnly", "size=1m,mode=0755", RemountReadOnly, RemountWritable}),
    [](const auto& info) { return info.param.name; });

class ConfigRemovedTest : public FaultFixture {};

TEST_F(ConfigRemovedTest, EveryExchangeReportsItUntilItIsBack) {
  StartPolling(service_.HTTPURL(), {.period = std::chrono::milliseconds(50)});
  ASSERT_TRUE(exchanges_.WaitFor(1));
  const std::string saved = ReadFile(cfg_path_);

  ASSERT_TRUE(fs::remove(cfg_path_));
  // The first of these may have read the file before it went.
  ASSERT_TRUE(exchanges_.WaitForMore(2));
  const auto last_poll = state_.LastPoll.Load();
  const std::size_t requests = service_.Requests().size();
  ASSERT_TRUE(exchanges_.WaitForMore(2));
  EXPECT_FALSE(state_.Online);
  EXPECT_EQ(*state_.LastErr.Load(),
            "config load: open " + cfg_path_ + ": No such file or directory");
  ASSERT_TRUE(last_poll);
  EXPECT_EQ(state_.LastPoll.Load()->unix_nanos, last_poll->unix_nanos);
  EXPECT_EQ(service_.Requests().size(), requests);
  json::object status = Status();
  EXPECT_EQ(status["config"], nullptr);
  EXPECT_EQ(status["node_id"], "");
  EXPECT_EQ(status["online"], false);
  EXPECT_EQ(status["last_http"], 204);
  EXPECT_EQ(status["running"], true);

  WriteFile(cfg_path_, saved);
  ASSERT_TRUE(exchanges_.WaitForMore(2));
  EXPECT_TRUE(state_.Online);
  EXPECT_EQ(*state_.LastErr.Load(), "");
  EXPECT_GT(state_.LastPoll.Load()->unix_nanos, last_poll->unix_nanos);
  status = Status();
  EXPECT_EQ(status["node_id"], "alpha");
  EXPECT_EQ(status["online"], true);
}

}  // namespace
}  // namespace corbastrine
