// The probe on Windows, with a stand-in nvidia-smi.exe that prints lines
// ending in "\r\n" as the real tool does there.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/hwdetect/hwinfo.h"
#include "tests/support/stub_tool.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::hwdetect {
namespace {

using ::corbastrine::test_support::ReadFile;
using ::corbastrine::test_support::ScopedChdir;
using ::corbastrine::test_support::StubProgram;
using ::corbastrine::test_support::TempDir;
using ::corbastrine::test_support::WriteStubProgram;

using namespace std::chrono_literals;

// The first line ends in "\r\n" and a second GPU follows, yet the result is only the first: the
// model without stray characters and 24576 from "24576 MiB". The recorded arguments show that the
// tool was asked for name and memory as CSV without a header, which is the layout the parser
// expects.
TEST(DetectTest, DescribesTheFirstGPUTheToolReports) {
  TempDir dir;
  const std::filesystem::path calls = dir.path() / "calls";
  WriteStubProgram(dir.path() / "bin", "nvidia-smi",
                   {.output = "NVIDIA GeForce RTX 3090, 24576 MiB\r\nTesla T4, 15360 MiB\r\n",
                    .record_args_to = calls});

  // Entries are parted by ";" because a Windows path may hold a ":" after its drive letter. The
  // missing first entry must be passed over.
  HWInfo info = Detect({.search_path = dir.File("missing") + ";" + dir.File("bin")});

  EXPECT_EQ(info.GPU, (GPUInfo{.Present = true,
                               .Vendor = "nvidia",
                               .Model = "NVIDIA GeForce RTX 3090",
                               .VRAMMB = 24576}));
  EXPECT_EQ(ReadFile(calls), "--query-gpu=name,memory.total\n--format=csv,noheader\n");
}

TEST(DetectTest, DescribesThePlatformAndTheProcessorsThisProcessMayUse) {
  TempDir dir;
  HWInfo info = Detect({.search_path = dir.path().string()});
  EXPECT_EQ(info.Platform, "windows-amd64");
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  // Each set bit in the process mask is one processor this process may run on, so a mask of binary
  // 1011 means 3 cores. The system mask is there because the call requires it. If the call failed
  // the mask would mean nothing, hence the ASSERT.
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask));
  EXPECT_EQ(info.CPU.Cores, std::popcount(static_cast<unsigned long long>(process_mask)));
  EXPECT_GT(info.CPU.Cores, 0);
}

TEST(DetectTest, KeepsTheGPUDefaultsWhenTheToolFails) {
  TempDir dir;
  // This file appears only if the copy in the relative entry runs, as that stub alone records its
  // arguments here.
  const std::filesystem::path ran = dir.path() / "ran";
  const std::string valid = "Tesla T4, 15360 MiB\r\n";
  // The output is valid in both this stub and the hanging one, so only the exit code or the
  // timeout can make Detect reject it.
  WriteStubProgram(dir.path() / "exits1", "nvidia-smi", {.output = valid, .exit_code = 1});
  WriteStubProgram(dir.path() / "hangs", "nvidia-smi", {.output = valid, .hang = true});
  WriteStubProgram(dir.path() / "silent", "nvidia-smi", {});
  WriteStubProgram(dir.path() / "good", "nvidia-smi", {.output = valid});
  // In a relative entry: found, but never run, even with a good copy later.
  WriteStubProgram(dir.path() / "bin", "nvidia-smi", {.output = valid, .record_args_to = ran});
  // The relative entry `bin` is looked up from the current directory, so the test moves to where
  // that stub lies.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  // A failing copy ends the search: `good` after `exits1` must not fill in the GPU. `empty` is
  // never created, so it stands for an entry that does not exist.
  const std::vector<std::string> search_paths = {
      "",
      dir.File("empty"),
      dir.File("exits1") + ";" + dir.File("good"),
      dir.File("hangs"),
      dir.File("silent"),
      "bin;" + dir.File("good"),
  };
  for (const std::string& search_path : search_paths) {
    SCOPED_TRACE("PATH=" + search_path);
    // The short timeout keeps the hanging stub from holding up the test. The processor count must
    // be filled in even when the GPU is not.
    HWInfo info = Detect({.search_path = search_path, .timeout = 300ms});
    EXPECT_EQ(info.GPU, GPUInfo{});
    EXPECT_GT(info.CPU.Cores, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(ran));
  // Windows does not delete a directory that is a process's current one, so the test leaves it
  // before `dir` goes away.
  std::filesystem::current_path(old_cwd);
}

// The `ran-` files tell the copies apart, since both report the same GPU. A copy in the current
// directory that is not the one the search finds stops the run altogether, so in the first row not
// even `good` runs.
TEST(DetectTest, ACopyInTheCurrentDirectoryRunsOnlyWhenItIsTheFileFound) {
  TempDir dir;
  for (const char* copy : {"here", "good"}) {
    WriteStubProgram(dir.path() / copy, "nvidia-smi",
                     {.output = "Tesla T4, 15360 MiB\r\n",
                      .record_args_to = dir.path() / (std::string("ran-") + copy)});
  }
  std::filesystem::create_directories(dir.path() / "empty");

  struct Case {
    const char* cwd;
    std::string search_path;
    std::string ran;  // which copy ran; empty for none
  };
  const std::vector<Case> cases = {
      {"here", dir.File("good"), ""},
      {"here", dir.File("missing") + ";" + dir.File("here"), "here"},
      {"empty", dir.File("good"), "good"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("in ") + c.cwd + " with PATH=" + c.search_path);
    // Markers from the row before are cleared, or the second row's `ran-here` would still be there
    // in the third.
    std::filesystem::remove(dir.path() / "ran-here");
    std::filesystem::remove(dir.path() / "ran-good");
    ScopedChdir in_dir(dir.path() / c.cwd);
    HWInfo info = Detect({.search_path = c.search_path});
    EXPECT_EQ(info.GPU.Present, !c.ran.empty());
    EXPECT_EQ(std::filesystem::exists(dir.path() / "ran-here"), c.ran == "here");
    EXPECT_EQ(std::filesystem::exists(dir.path() / "ran-good"), c.ran == "good");
  }
}

}  // namespace
}  // namespace corbastrine::hwdetect
