/*
 * Tests finding a tool on a search path and running it with its output captured, using small shell
 * scripts written into a temporary directory. FindExecutable is checked through tables of search
 * paths and working directories, RunAndCapture through scripts that report what they were given,
 * fail, hang, flood their output or leave a process behind. Several tests end by checking that no
 * child is left, which looks at the whole process, so no other child may be running at that point.
 * The working directory, signal handling and mask are process-wide too, and are put back after
 * use.
 */
#include "internal/platform/process/child_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "internal/platform/process/process_setup.h"
#include "tests/support/stub_tool.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::platform {
namespace {

using ::corbastrine::test_support::ScopedChdir;
using ::corbastrine::test_support::TempDir;
using ::corbastrine::test_support::WriteStubTool;
using ::testing::HasSubstr;

using namespace std::chrono_literals;

// Every child a test started has been reaped: this process has none left.
void ExpectNoChildren() {
  errno = 0;
  // With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that has ended
  // unreaped; -1 with ECHILD is the only answer that means none.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(FindExecutableTest, SearchesEntriesInOrderAndRefusesRelativeFinds) {
  TempDir dir;
  const std::string t = dir.path().string();
  WriteStubTool(dir.path() / "a", "tool", "exit 0\n");
  WriteStubTool(dir.path() / "b", "tool", "exit 0\n");
  WriteStubTool(dir.path() / "bin", "tool", "exit 0\n");
  std::filesystem::permissions(WriteStubTool(dir.path() / "noexec", "tool", "exit 0\n"),
                               std::filesystem::perms(0644));
  // A directory has execute permission too, so the search must also look at the kind of file.
  std::filesystem::create_directories(dir.path() / "isdir" / "tool");

  struct Case {
    std::string search_path;
    std::string found;  // empty when an error is expected
    std::string error;
    std::string cwd = "";  // under the test's directory
  };
  // A relative entry matters only if it is reached and holds the tool: "nomatch" is passed over,
  // and the empty entries after /a are never reached, but "bin" ends the search with an error
  // although /a follows. A leading or trailing colon makes an empty entry.
  const std::vector<Case> cases = {
      {t + "/a", t + "/a/tool", ""},
      {t + "/missing:" + t + "/b:" + t + "/a", t + "/b/tool", ""},
      {t + "/noexec:" + t + "/a", t + "/a/tool", ""},
      {t + "/isdir:" + t + "/b", t + "/b/tool", ""},
      {"nomatch:" + t + "/a", t + "/a/tool", ""},
      {t + "/a::", t + "/a/tool", ""},
      {t + "/missing", "", "tool: executable file not found in $PATH"},
      {t + "/noexec:" + t + "/isdir", "", "not found"},
      {"bin:" + t + "/a", "", "tool: found in relative PATH entry \"bin\"; not run"},
      // Empty entries and "." stand for the current directory, which holds
      // the tool in these.
      {"", "", "relative PATH entry \"\"", "a"},
      {":" + t + "/a", "", "relative PATH entry \"\"", "a"},
      {t + "/missing:", "", "relative PATH entry \"\"", "a"},
      {".:" + t + "/a", "", "relative PATH entry \".\"", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.search_path + " in " + c.cwd);
    // Lives for one case only, so each case starts from the old directory. An empty cwd leaves the
    // path at the test's own directory.
    ScopedChdir in_dir(dir.path() / c.cwd);
    base::Result<std::string> found = FindExecutable("tool", c.search_path);
    if (c.found.empty()) {
      ASSERT_FALSE(found) << *found;
      EXPECT_THAT(found.error().message, HasSubstr(c.error));
    } else {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(*found, c.found);
    }
  }
}

// A planted copy in the working directory must neither run nor let another
// copy run in its place; the very file the search finds, by any path, may.
TEST(FindExecutableTest, ACopyInTheCurrentDirectoryMustBeTheFileFound) {
  TempDir dir;
  const std::string t = dir.path().string();
  // Both copies have the same contents, so only the identity of the file can tell them apart.
  WriteStubTool(dir.path() / "a", "tool", "exit 0\n");
  WriteStubTool(dir.path() / "b", "tool", "exit 0\n");
  std::filesystem::create_directories(dir.path() / "linked");
  // A hard link is a second name for the same file, so this counts as the tool in b, not as a
  // copy.
  std::filesystem::create_hard_link(dir.path() / "b" / "tool", dir.path() / "linked" / "tool");
  std::filesystem::permissions(WriteStubTool(dir.path() / "noexec", "tool", "exit 0\n"),
                               std::filesystem::perms(0644));
  std::filesystem::create_directories(dir.path() / "empty");

  struct Case {
    std::string cwd;
    std::string search_path;
    std::string found;  // empty when refused
  };
  // In a, with b before a on the path, the search finds b/tool; the tool in a is another file, so
  // the run is refused even though a later entry names it. The spelling b/../a reaches the same
  // file as a and is accepted, and the path is returned as it was spelled.
  const std::vector<Case> cases = {
      {"a", t + "/b", ""},
      {"a", t + "/missing:" + t + "/b:" + t + "/a", ""},
      {"a", t + "/a", t + "/a/tool"},
      {"a", t + "/missing:" + t + "/b/../a", t + "/b/../a/tool"},
      {"linked", t + "/b", t + "/b/tool"},
      {"noexec", t + "/a", t + "/a/tool"},  // not a program: no copy of the tool
      {"empty", t + "/b", t + "/b/tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.search_path + " in " + c.cwd);
    ScopedChdir in_dir(dir.path() / c.cwd);
    base::Result<std::string> found = FindExecutable("tool", c.search_path);
    if (c.found.empty()) {
      ASSERT_FALSE(found) << *found;
      EXPECT_THAT(found.error().message,
                  HasSubstr("tool: a copy in the current directory is not the one " + t +
                            "/b/tool found in $PATH; not run"));
    } else {
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_EQ(*found, c.found);
    }
  }
}

TEST(RunAndCaptureTest, CapturesStdoutOfExactArguments) {
  TempDir dir;
  // printf repeats its format for each argument, so the brackets show where every argument starts
  // and ends: the empty one appears as [] and "a b" stays whole. The line on stderr must not show
  // up in the result.
  auto tool = WriteStubTool(dir.path(), "tool",
                            "printf '[%s]' \"$0\" \"$@\"\n"
                            "echo noise >&2\n");
  base::Result<std::string> out = RunAndCapture(tool.string(), {"a b", "", "--x=1,2"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "[" + tool.string() + "][a b][][--x=1,2]");
  ExpectNoChildren();
}

TEST(RunAndCaptureTest, ChildGetsNullStdinAndStderrAndNoOtherDescriptors) {
  TempDir dir;
  // A descriptor this process left inheritable, placed well above any the
  // shell uses for itself.
  int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec off, so the
  // descriptor would pass through an exec unless the runner closes it.
  int leak = ::fcntl(plain, F_DUPFD, 100);
  ::close(plain);
  ASSERT_GE(leak, 100);
  // $$ is the shell's own pid, so readlink, which is a separate process, reports the shell's
  // descriptors and not its own.
  auto tool =
      WriteStubTool(dir.path(), "tool",
                    "readlink /proc/$$/fd/0 /proc/$$/fd/2\n"
                    "if read line; then echo input; else echo eof; fi\n"
                    "if [ -e /proc/$$/fd/" +
                        std::to_string(leak) + " ]; then echo leaked; else echo closed; fi\n");
  base::Result<std::string> out = RunAndCapture(tool.string(), {});
  ::close(leak);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "/dev/null\n/dev/null\neof\nclosed\n");
}

TEST(RunAndCaptureTest, ChildStartsWithDefaultSignalHandling) {
  TempDir dir;
  // The agent ignores SIGPIPE and holds SIGHUP back for itself; a tool must
  // inherit neither.
  struct sigaction old {};
  // Saved before PrepareProcess changes them, since the rest of the test program shares both the
  // handler and the mask.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &old), 0);
  sigset_t old_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &old_mask), 0);
  PrepareProcess();
  // The shell execs grep, which reads its own masks: a shell that forks
  // holds signals back in itself for a moment, and would be caught so.
  auto tool = WriteStubTool(dir.path(), "tool", "exec grep -E 'SigBlk|SigIgn' /proc/self/status\n");
  base::Result<std::string> out = RunAndCapture(tool.string(), {});
  ::sigaction(SIGPIPE, &old, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // Checked only after the old state is back, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(out) << out.error().message;
  // Nothing held back; bit 13 (SIGPIPE) of the ignored mask clear.
  const std::size_t blocked = out->find("SigBlk:");
  const std::size_t ignored = out->find("SigIgn:");
  ASSERT_NE(blocked, std::string::npos) << *out;
  ASSERT_NE(ignored, std::string::npos) << *out;
  // The label is 7 characters long; stoull skips the tab after it and reads the mask as
  // hexadecimal.
  EXPECT_EQ(std::stoull(out->substr(blocked + 7), nullptr, 16), 0u) << *out;
  unsigned long long mask = std::stoull(out->substr(ignored + 7), nullptr, 16);
  // Signal n has bit n - 1 counted from zero, so SIGPIPE, 13, is 1 << 12, or 0x1000.
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << *out;
}

TEST(RunAndCaptureTest, FailuresToStartOrFinish) {
  TempDir dir;
  const auto not_executable = WriteStubTool(dir.path(), "plain", "exit 0\n");
  std::filesystem::permissions(not_executable, std::filesystem::perms(0644));
  struct Case {
    std::string program;
    std::string error;
  };
  // The first two print something before they fail, and that output must not pass for a result.
  // The next two cannot be executed, and the last is refused because a bare name would need a
  // search.
  const std::vector<Case> cases = {
      {WriteStubTool(dir.path(), "exit3", "echo 'Tesla T4, 15360 MiB'\nexit 3\n").string(),
       "exit status 3"},
      {WriteStubTool(dir.path(), "killed", "echo partial\nkill -KILL $$\n").string(),
       "killed by signal 9"},
      {dir.File("missing"), "cannot start"},
      {not_executable.string(), "cannot start"},
      {"tool", "not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    base::Result<std::string> out = RunAndCapture(c.program, {});
    ASSERT_FALSE(out) << *out;
    EXPECT_THAT(out.error().message, HasSubstr(c.error));
  }
  ExpectNoChildren();
}

TEST(RunAndCaptureTest, ChildPastTheDeadlineIsKilledAndReaped) {
  TempDir dir;
  // Each script uses exec, so the kill hits the sleeping or writing program itself and leaves no
  // grandchild behind.
  const std::vector<std::string> bodies = {
      "exec sleep 1000\n",
      // Closes its output at once, so only its exit can end the wait.
      "echo partial\nexec >&-\nexec sleep 1000\n",
      // Never stops writing.
      "exec yes\n",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    auto tool = WriteStubTool(dir.path(), "tool", body);
    base::Result<std::string> out = RunAndCapture(tool.string(), {}, {.timeout = 300ms});
    ASSERT_FALSE(out) << *out;
    EXPECT_THAT(out.error().message, HasSubstr("still running after 300 ms; killed"));
    ExpectNoChildren();
  }
}

TEST(RunAndCaptureTest, ReturnsOnExitEvenWhenAGrandchildHoldsTheOutput) {
  TempDir dir;
  // The background sleep keeps the pipe open long after the tool has exited.
  auto tool = WriteStubTool(dir.path(), "tool", "sleep 1000 &\necho $!\n");
  // The sleep outlasts the timeout by far, so a run that waited for the end of the pipe would fail
  // here instead of returning the output.
  base::Result<std::string> out = RunAndCapture(tool.string(), {}, {.timeout = 60s});
  ASSERT_TRUE(out) << out.error().message;
  const pid_t grandchild = std::stoi(*out);
  // kill treats 0 and negative numbers as groups of processes and 1 is init, so anything but an
  // ordinary pid must stop the test first.
  ASSERT_GT(grandchild, 1);
  EXPECT_EQ(::kill(grandchild, SIGKILL), 0);
  // The sleep was the tool's child and not this process's, so it does not count here.
  ExpectNoChildren();
}

TEST(RunAndCaptureTest, KeepsOnlyTheLimitAndDrainsTheRest) {
  TempDir dir;
  // Three million bytes are far more than a pipe holds. If the reader stopped at the limit, tr
  // would block or die of SIGPIPE and the run would fail, so success shows that the rest was read
  // and dropped.
  auto tool = WriteStubTool(dir.path(), "tool", "head -c 3000000 /dev/zero | tr '\\0' x\n");
  base::Result<std::string> out = RunAndCapture(tool.string(), {}, {.output_limit = 1000});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, std::string(1000, 'x'));
}

TEST(RunAndCaptureTest, ConcurrentRunsKeepTheirOwnOutputAndStatus) {
  TempDir dir;
  std::vector<std::future<base::Result<std::string>>> runs;
  for (int i = 0; i < 4; ++i) {
    auto tool = WriteStubTool(dir.path(), "tool" + std::to_string(i),
                              "echo " + std::to_string(i) + "\nexit " + std::to_string(i) + "\n");
    // The path is captured by value because the loop's variable is gone before the thread may use
    // it.
    runs.push_back(
        std::async(std::launch::async, [tool] { return RunAndCapture(tool.string(), {}); }));
  }
  // Run i prints i and exits with i, so only run 0 succeeds and a status mixed up between runs
  // would show. Every run is waited for before the last check, whose waitpid could otherwise take
  // a child from a run in progress.
  for (int i = 0; i < 4; ++i) {
    base::Result<std::string> out = runs[i].get();
    if (i == 0) {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(*out, "0\n");
    } else {
      ASSERT_FALSE(out);
      EXPECT_THAT(out.error().message, HasSubstr("exit status " + std::to_string(i)));
    }
  }
  ExpectNoChildren();
}

}  // namespace
}  // namespace corbastrine::platform
