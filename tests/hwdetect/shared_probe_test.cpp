#include "internal/hwdetect/shared_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/support/stub_tool.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::hwdetect {
namespace {

using ::corbastrine::test_support::ShellQuote;
using ::corbastrine::test_support::TempDir;
using ::corbastrine::test_support::WriteStubTool;

// Each run of the stand-in nvidia-smi reports "GPU <run number>". Until the
// file `free` exists, a run first says so through the fifo `started` and then
// waits for a line on the fifo `release`, so the test decides when it ends.
class SharedProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkfifo(dir_.File("started").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir_.File("release").c_str(), 0600), 0);
    const std::string d = ShellQuote(dir_.path().string());
    WriteStubTool(dir_.path() / "bin", "nvidia-smi",
                  "cd " + d +
                      " || exit 1\n"
                      "n=$(( $(cat count 2>/dev/null || echo 0) + 1 ))\n"
                      "echo $n > count\n"
                      "if [ ! -e free ]; then echo started > started; read _ < release; fi\n"
                      "echo \"GPU $n, 1024 MiB\"\n");
  }

  // Fails instead of hanging when no run starts within the probe's own bound.
  void AwaitRunStarted() {
    const int fd = open(dir_.File("started").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = poll(&p, 1, 10000);
    char byte;
    const bool said = ready == 1 && read(fd, &byte, 1) == 1;
    close(fd);
    ASSERT_TRUE(said) << "no run of the tool started";
  }
  void EndRun() { std::ofstream(dir_.File("release")) << "go\n"; }

  // A probe's result, waited for; the calling thread may be the one that
  // runs the probes.
  HWInfo Detect() {
    std::promise<HWInfo> result;
    std::future<HWInfo> ready = result.get_future();
    probe_.Detect([&result](const HWInfo& info) { result.set_value(info); });
    return ready.get();
  }

  TempDir dir_;
  SharedProbe probe_{{.search_path = dir_.File("bin")}};
};

TEST_F(SharedProbeTest, CallersArrivingDuringAProbeShareTheNextOne) {
  HWInfo first, second, third;
  std::thread a([&] { first = Detect(); });
  AwaitRunStarted();
  if (HasFatalFailure()) return a.join();
  // These two asked after run 1 had started, so its answer is too old for them.
  std::thread b([&] { second = Detect(); });
  std::thread c([&] { third = Detect(); });
  probe_.AwaitWaiters(2);
  EndRun();
  AwaitRunStarted();
  if (!HasFatalFailure()) EndRun();
  a.join();
  b.join();
  c.join();

  EXPECT_EQ(first.GPU.Model, "GPU 1");
  EXPECT_EQ(second.GPU.Model, "GPU 2");
  EXPECT_EQ(third.GPU.Model, "GPU 2");
  EXPECT_TRUE(second.GPU.Present);
  EXPECT_EQ(second.GPU.VRAMMB, 1024);
  EXPECT_GT(second.CPU.Cores, 0);
}

TEST_F(SharedProbeTest, KeepsNoAnswerForLaterCallers) {
  std::ofstream(dir_.File("free")).close();
  EXPECT_EQ(Detect().GPU.Model, "GPU 1");
  EXPECT_EQ(Detect().GPU.Model, "GPU 2");
}

}  // namespace
}  // namespace corbastrine::hwdetect
