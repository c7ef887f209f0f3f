// Something other than a regular file where the agent keeps its own files: a
// FIFO at the log or configuration path. Opening a FIFO waits for its other
// end, so a reader that opened it the ordinary way would hold a control
// thread until someone wrote to it; two such requests and the API is frozen.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/logging/logger.h"
#include "tests/faults/fault_fixture.h"

namespace corbastrine {
namespace {

namespace fs = std::filesystem;
using test_support::FaultFixture;
using test_support::HttpReply;
using ::testing::HasSubstr;

// Points descriptor 1 at a pipe of the test's own while it lives.
class StandardOutputCapture {
 public:
  StandardOutputCapture() {
    EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(ends_[1], STDOUT_FILENO);
  }
  ~StandardOutputCapture() {
    Restore();
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // What has been written so far.
  std::string Read() {
    ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(ends_[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

class NonRegularFileTest : public FaultFixture {};

TEST_F(NonRegularFileTest, AFifoAtTheLogOrConfigurationPathFreezesNothing) {
  fs::create_directories(fs::path(log_path_).parent_path());
  fs::create_directories(fs::path(cfg_path_).parent_path());
  ASSERT_EQ(::mkfifo(log_path_.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(cfg_path_.c_str(), 0600), 0);

  StandardOutputCapture out;
  worker::RunnerOptions options;
  options.period = std::chrono::hours(1);
  options.after_exchange = exchanges_.Callback();
  StartAgent(std::move(options));
  out.Restore();
  const std::string logged = out.Read();
  logging::UseStandardError();
  EXPECT_THAT(logged,
              HasSubstr(" agent log open failed: open " + log_path_ + ": not a regular file\n"));

  // More requests than there are threads to serve them.
  for (int i = 0; i < 4; ++i) {
    const HttpReply logs = Call("GET", "/logs");
    EXPECT_EQ(logs.status, 200);
    EXPECT_EQ(logs.body, "");
    EXPECT_TRUE(Status()["config"].is_null());
  }
  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(exchanges_.WaitFor(1));
  EXPECT_EQ(*state_.LastErr.Load(), "config load: open " + cfg_path_ + ": not a regular file");

  // An update starts from the defaults, as for any file that does not load,
  // and its save replaces the FIFO by a file rather than writing through it.
  EXPECT_EQ(Call("POST", "/config", R"({"node_id":"rig-7"})").status, 200);
  EXPECT_TRUE(fs::is_regular_file(cfg_path_));
  EXPECT_EQ(Status()["node_id"], "rig-7");
}

}  // namespace
}  // namespace corbastrine
