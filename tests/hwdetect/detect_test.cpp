#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/hwdetect/hwinfo.h"
#include "internal/platform/process/child_process.h"
#include "tests/support/stub_tool.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::hwdetect {
namespace {

using ::corbastrine::test_support::ReadFile;
using ::corbastrine::test_support::ScopedChdir;
using ::corbastrine::test_support::ShellQuote;
using ::corbastrine::test_support::TempDir;
using ::corbastrine::test_support::WriteStubTool;

using namespace std::chrono_literals;

TEST(DetectTest, DescribesTheFirstGPUTheToolReports) {
  TempDir dir;
  const std::string calls = dir.File("calls");
  // The script writes its arguments one per line, then what its own stdin and stderr point to.
  // `$$` is the shell's process id, so the links read are the shell's and not those of readlink,
  // whose output is redirected.
  WriteStubTool(dir.path() / "bin", "nvidia-smi",
                "printf '%s\\n' \"$@\" > " + ShellQuote(calls) +
                    "\n"
                    "readlink /proc/$$/fd/0 /proc/$$/fd/2 >> " +
                    ShellQuote(calls) +
                    "\n"
                    "echo 'NVIDIA GeForce RTX 3090, 24576 MiB'\n"
                    "echo 'Tesla T4, 15360 MiB'\n");

  // The first entry does not exist, so the search has to go on past it to reach the copy in `bin`.
  HWInfo info = Detect({.search_path = dir.File("missing") + ":" + dir.File("bin")});

  EXPECT_EQ(info.GPU, (GPUInfo{.Present = true,
                               .Vendor = "nvidia",
                               .Model = "NVIDIA GeForce RTX 3090",
                               .VRAMMB = 24576}));
  EXPECT_EQ(ReadFile(calls),
            "--query-gpu=name,memory.total\n--format=csv,noheader\n/dev/null\n/dev/null\n");
}

TEST(DetectTest, DescribesThePlatformAndTheProcessorsThisProcessMayUse) {
  TempDir dir;
  HWInfo info = Detect({.search_path = dir.path().string()});
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(info.Platform, "linux-amd64");
#endif
  // nproc counts the affinity mask too, unless OpenMP variables steer it.
  base::Result<std::string> nproc = platform::RunAndCapture(
      "/usr/bin/env", {"-u", "OMP_NUM_THREADS", "-u", "OMP_THREAD_LIMIT", "nproc"});
  // A failed run has no value to read, so the test stops here before `*nproc` is used.
  ASSERT_TRUE(nproc) << nproc.error().message;
  EXPECT_EQ(info.CPU.Cores, std::stoi(*nproc));
  EXPECT_GT(info.CPU.Cores, 0);
}

TEST(DetectTest, KeepsTheGPUDefaultsWhenTheToolFails) {
  TempDir dir;
  const std::string ran = dir.File("ran");
  const std::string valid = "echo 'Tesla T4, 15360 MiB'\n";
  WriteStubTool(dir.path() / "exits1", "nvidia-smi", valid + "exit 1\n");
  // The valid line is out before the hang, so partial output must not count. `exec` turns the
  // shell itself into sleep, leaving no child behind that holds the output open.
  WriteStubTool(dir.path() / "hangs", "nvidia-smi", valid + "exec sleep 1000\n");
  WriteStubTool(dir.path() / "silent", "nvidia-smi", "exit 0\n");
  WriteStubTool(dir.path() / "good", "nvidia-smi", valid);
  // In a relative entry: found, but never run, even with a good copy later.
  WriteStubTool(dir.path() / "bin", "nvidia-smi", "touch " + ShellQuote(ran) + "\n" + valid);
  // The relative entry `bin` only resolves to the stub above while the current directory is the
  // temporary one.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  struct Case {
    std::string search_path;
  };
  // The GPU stays at its defaults in each row. `exits1` prints a good line but exits with 1, and
  // the good copy after it is not tried instead. `empty` is never created.
  const std::vector<Case> cases = {
      {""},
      {dir.File("empty")},
      {dir.File("exits1") + ":" + dir.File("good")},
      {dir.File("hangs")},
      {dir.File("silent")},
      {"bin:" + dir.File("good")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.search_path);
    HWInfo info = Detect({.search_path = c.search_path, .timeout = 300ms});
    EXPECT_EQ(info.GPU, GPUInfo{});
    EXPECT_GT(info.CPU.Cores, 0);
    EXPECT_FALSE(info.Platform.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(ran));
  std::filesystem::current_path(old_cwd);
}

// Each copy leaves a `ran-` file, so the rows can tell which one ran. With a copy in the current
// directory and the search leading to `good`, neither runs. Naming `here` by its full path runs
// it, and from a directory without a copy `good` runs.
TEST(DetectTest, ACopyInTheCurrentDirectoryRunsOnlyWhenItIsTheFileFound) {
  TempDir dir;
  for (const char* copy : {"here", "good"}) {
    WriteStubTool(dir.path() / copy, "nvidia-smi",
                  "touch " + ShellQuote(dir.File(std::string("ran-") + copy)) +
                      "\necho 'Tesla T4, 15360 MiB'\n");
  }
  std::filesystem::create_directories(dir.path() / "empty");

  struct Case {
    const char* cwd;
    std::string search_path;
    std::string ran;  // which copy ran; empty for none
  };
  const std::vector<Case> cases = {
      {"here", dir.File("good"), ""},
      {"here", dir.File("missing") + ":" + dir.File("here"), "here"},
      {"empty", dir.File("good"), "good"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("in ") + c.cwd + " with PATH=" + c.search_path);
    // The rows share one directory, so a marker left by the row before would look like a run in
    // this one.
    std::filesystem::remove(dir.path() / "ran-here");
    std::filesystem::remove(dir.path() / "ran-good");
    ScopedChdir in_dir(dir.path() / c.cwd);
    HWInfo info = Detect({.search_path = c.search_path});
    EXPECT_EQ(info.GPU.Present, !c.ran.empty());
    EXPECT_EQ(std::filesystem::exists(dir.path() / "ran-here"), c.ran == "here");
    EXPECT_EQ(std::filesystem::exists(dir.path() / "ran-good"), c.ran == "good");
  }
}

TEST(DetectTest, OptionsFromTheEnvironmentSearchPath) {
  // getenv gives null when PATH is unset, and the options then hold an empty search path.
  const char* path = std::getenv("PATH");
  ProbeOptions options = ProbeOptions::FromEnvironment();
  EXPECT_EQ(options.search_path, path != nullptr ? path : "");
  EXPECT_EQ(options.timeout, 10s);
}

}  // namespace
}  // namespace corbastrine::hwdetect
