// Running a tool on Windows, with stand-in programs (see stub_tool.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/platform/process/child_process.h"
#include "tests/support/stub_tool.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::platform {
namespace {

using ::corbastrine::test_support::ReadFile;
using ::corbastrine::test_support::ScopedChdir;
using ::corbastrine::test_support::StubProgram;
using ::corbastrine::test_support::TempDir;
using ::corbastrine::test_support::WriteStubProgram;
using ::testing::HasSubstr;

using namespace std::chrono_literals;

TEST(FindExecutableTest, SearchesEntriesInOrderAndRefusesRelativeFinds) {
  TempDir dir;
  const std::string t = dir.path().string();
  WriteStubProgram(dir.path() / "a", "tool", {});
  WriteStubProgram(dir.path() / "b", "tool", {});
  WriteStubProgram(dir.path() / "bin", "tool", {});
  // A directory bears the program's name here, so the third row passes only if the search checks
  // that what it met is a file and goes on to b.
  std::filesystem::create_directories(dir.path() / "isdir" / "tool.exe");
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  // The relative entry "bin" in the fourth row leads to a real tool.exe just from this directory;
  // elsewhere it would merely be missing.
  std::filesystem::current_path(dir.path());

  struct Case {
    std::string search_path;
    std::string found;  // empty: an error
  };
  // In order: the first entry that has the program wins; a missing directory is skipped and quotes
  // around an entry are dropped; a directory is no program; a relative find fails the search even
  // though a later entry holds a copy; no find is an error.
  const std::vector<Case> cases = {
      {t + "\\a;" + t + "\\b", t + "\\a\\tool.exe"},
      {t + "\\missing;\"" + t + "\\b\"", t + "\\b\\tool.exe"},
      {t + "\\isdir;" + t + "\\b", t + "\\b\\tool.exe"},
      {"bin;" + t + "\\a", ""},
      {t + "\\missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search_path);
    base::Result<std::string> found = FindExecutable("tool", c.search_path);
    if (c.found.empty()) {
      EXPECT_FALSE(found) << *found;
    } else {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_TRUE(std::filesystem::equivalent(*found, c.found)) << *found;
    }
  }
  // Windows does not let a process's current directory be removed, so the test leaves it before
  // dir goes out of scope.
  std::filesystem::current_path(old_cwd);
}

// A planted copy in the working directory must neither run nor let another
// copy run in its place; the very file the search finds, by any path, may.
TEST(FindExecutableTest, ACopyInTheCurrentDirectoryMustBeTheFileFound) {
  TempDir dir;
  const std::string t = dir.path().string();
  WriteStubProgram(dir.path() / "a", "tool", {});
  WriteStubProgram(dir.path() / "b", "tool", {});
  std::filesystem::create_directories(dir.path() / "linked");
  // A hard link is one file under two names, so the copy in linked is the very file that b holds,
  // not a second one with equal bytes.
  std::filesystem::create_hard_link(dir.path() / "b" / "tool.exe",
                                    dir.path() / "linked" / "tool.exe");
  std::filesystem::create_directories(dir.path() / "empty");

  struct Case {
    std::string cwd;
    std::string search_path;
    std::string found;  // empty when refused
  };
  // In the second row b comes before a on the path, so b's file is the find and the copy in a is
  // refused although a is listed too. The fourth row spells a by way of b, which must still count
  // as the same file.
  const std::vector<Case> cases = {
      {"a", t + "\\b", ""},
      {"a", t + "\\missing;" + t + "\\b;" + t + "\\a", ""},
      {"a", t + "\\a", t + "\\a\\tool.exe"},
      {"a", t + "\\b\\..\\a", t + "\\b\\..\\a\\tool.exe"},
      {"linked", t + "\\b", t + "\\b\\tool.exe"},
      {"empty", t + "\\b", t + "\\b\\tool.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.search_path + " in " + c.cwd);
    ScopedChdir in_dir(dir.path() / c.cwd);
    base::Result<std::string> found = FindExecutable("tool", c.search_path);
    if (c.found.empty()) {
      ASSERT_FALSE(found) << *found;
      EXPECT_THAT(found.error().message,
                  HasSubstr("tool: a copy in the current directory is not the one"));
    } else {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_TRUE(std::filesystem::equivalent(*found, c.found)) << *found;
    }
  }
}

TEST(RunAndCaptureTest, PassesArgumentsExactlyAndReturnsTheOutput) {
  TempDir dir;
  const std::filesystem::path calls = dir.path() / "calls";
  // The space in the directory name means that the program's own path needs quoting on the command
  // line, not just its arguments.
  auto tool = WriteStubProgram(dir.path() / "with space", "tool",
                               {.output = "line 1\r\nline 2\r\n", .record_args_to = calls});
  // Windows passes a process one command line, so the arguments must survive being joined and
  // split again. In the sixth, two backslashes precede a quote; the usual rules double them and
  // escape the quote, which makes five backslashes before it.
  const std::vector<std::string> args = {"--query-gpu=name,memory.total",
                                         "two words",
                                         "",
                                         "quote\"inside",
                                         "trailing\\",
                                         "back\\\\\"slashes",
                                         "caf\xc3\xa9"};
  base::Result<std::string> out = RunAndCapture(tool.string(), args);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "line 1\r\nline 2\r\n");
  std::string want;
  for (const std::string& arg : args) want += arg + "\n";
  EXPECT_EQ(ReadFile(calls), want);
}

TEST(RunAndCaptureTest, FailuresToStartOrFinish) {
  TempDir dir;
  test_support::WriteFile(dir.path() / "plain.exe", "not a program");
  struct Case {
    std::string program;
    std::string error;
  };
  // The first tool prints a plausible line before it exits with 3, so output alone must not pass
  // for success. The file plain.exe exists but holds text, so it is the start that fails.
  const std::vector<Case> cases = {
      {WriteStubProgram(dir.path(), "exit3", {.output = "Tesla T4, 15360 MiB\r\n", .exit_code = 3})
           .string(),
       "exit status 3"},
      {dir.File("missing.exe"), "cannot start"},
      {dir.File("plain.exe"), "cannot start"},
      {"tool.exe", "not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    base::Result<std::string> out = RunAndCapture(c.program, {});
    ASSERT_FALSE(out) << *out;
    EXPECT_THAT(out.error().message, HasSubstr(c.error));
  }
}

TEST(RunAndCaptureTest, ToolPastTheDeadlineIsEnded) {
  TempDir dir;
  const std::vector<StubProgram> programs = {
      {.output = "partial\r\n", .hang = true},
      // Writes more than the pipe holds, then never ends.
      {.hang = true, .flood_bytes = 1 << 20},
  };
  for (const StubProgram& program : programs) {
    auto tool = WriteStubProgram(dir.path(), "tool", program);
    base::Result<std::string> out = RunAndCapture(tool.string(), {}, {.timeout = 300ms});
    ASSERT_FALSE(out) << *out;
    EXPECT_THAT(out.error().message, HasSubstr("still running after 300 ms; killed"));
    // The job object ended it: its program file can be replaced at once.
    std::error_code ec;
    // Windows refuses to delete the file of a running program, so a removal that succeeds shows
    // that the process is gone.
    EXPECT_TRUE(std::filesystem::remove(tool, ec)) << ec.message();
  }
}

TEST(RunAndCaptureTest, KeepsOnlyTheLimitAndDrainsTheRest) {
  TempDir dir;
  // If reading stopped at 1000 bytes, the tool would block on a full pipe with the rest of its
  // 3,000,000 unwritten and could not exit by itself.
  auto tool = WriteStubProgram(dir.path(), "tool", {.flood_bytes = 3'000'000});
  base::Result<std::string> out = RunAndCapture(tool.string(), {}, {.output_limit = 1000});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, std::string(1000, 'x'));
}

}  // namespace
}  // namespace corbastrine::platform
