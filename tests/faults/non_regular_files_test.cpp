// Something other than a regular file where the agent keeps its own files: a
// FIFO at the log or configuration path, or a link at the log or last-job
// path. Opening a FIFO waits for its other end, so a reader that opened it
// the ordinary way would hold a control thread until someone wrote to it; two
// such requests and the API is frozen. A link, planted by whoever may write
// the folder, would have the agent write, or show, any file it may reach.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "internal/logging/logger.h"
#include "tests/faults/fault_fixture.h"
#include "tests/support/stdout_capture.h"

namespace corbastrine {
namespace {

namespace fs = std::filesystem;
using test_support::FaultFixture;
using test_support::HTTPReply;
using test_support::ReadFile;
using test_support::Reply;
using test_support::StandardOutputCapture;
using test_support::WriteFile;
using ::testing::HasSubstr;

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
    const HTTPReply logs = Call("GET", "/logs");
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

// Whether the links name files that exist (which a write through them would
// change) or none (which a write through them would create), nothing reaches
// their targets.
TEST_F(NonRegularFileTest, LinksAtTheLogAndTheLastJobAreNotWrittenThrough) {
  const std::string jobs_dir = dir_.File("jobs");
  const std::string last_job = jobs_dir + "/last_job.txt";
  fs::create_directories(fs::path(log_path_).parent_path());
  fs::create_directories(jobs_dir);
  service_.RespondAlways(Reply::JSON(R"({"jobId": "j-1"})"));
  for (const bool targets_exist : {true, false}) {
    SCOPED_TRACE(targets_exist ? "targets exist" : "targets missing");
    const std::string log_target = dir_.File("elsewhere.log");
    const std::string job_target = dir_.File("elsewhere.txt");
    if (targets_exist) {
      WriteFile(log_target, "someone else's log\n");
      WriteFile(job_target, "someone else's file\n");
    }
    fs::create_symlink(log_target, log_path_);
    fs::create_symlink(job_target, last_job);

    StandardOutputCapture out;
    const int exchanges = exchanges_.Count();
    StartPolling();
    out.Restore();
    const std::string logged = out.Read();
    logging::UseStandardError();
    ASSERT_TRUE(exchanges_.WaitFor(exchanges + 1));

    // The log is refused as a FIFO is, and the job kept in the State alone.
    EXPECT_THAT(logged,
                HasSubstr(" agent log open failed: open " + log_path_ + ": not a regular file\n"));
    EXPECT_EQ(*state_.LastJobID.Load(), "j-1");
    EXPECT_EQ(*state_.LastErr.Load(), "");
    if (targets_exist) {
      EXPECT_EQ(ReadFile(log_target), "someone else's log\n");
      EXPECT_EQ(ReadFile(job_target), "someone else's file\n");
    } else {
      EXPECT_FALSE(fs::exists(log_target));
      EXPECT_FALSE(fs::exists(job_target));
    }
    EXPECT_TRUE(fs::is_symlink(log_path_));
    EXPECT_TRUE(fs::is_symlink(last_job));
    // Nor does /logs show the file the link names.
    const HTTPReply logs = Call("GET", "/logs");
    EXPECT_EQ(logs.status, 200);
    EXPECT_EQ(logs.body, "");

    StopAgent();
    fs::remove(log_path_);
    fs::remove(last_job);
    fs::remove(log_target);
    fs::remove(job_target);
  }
}

}  // namespace
}  // namespace corbastrine
