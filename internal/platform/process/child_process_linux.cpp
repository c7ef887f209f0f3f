// Linux: what finding a tool on PATH asks of the system (see
// program_search.h), and running it with posix_spawn while a pidfd and a
// deadline bound the wait for it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <system_error>

#include "internal/platform/native/posix_fd.h"
#include "internal/platform/process/child_process.h"
#include "internal/platform/process/program_search.h"

extern char** environ;

namespace corbastrine::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int err) { return std::system_category().message(err); }

// Through syscall(): the glibc 2.36 header declares pidfd_open without C
// linkage, so the wrapper cannot be linked from C++.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// A started child that has not been reaped yet. Whatever path leaves the
// scope, the child is killed and reaped, so no zombie outlives the call.
class Child {
 public:
  // pidfd_open may be missing (ENOSYS on old kernels) or fail for lack of
  // descriptors; the caller then waits on the output pipe alone.
  explicit Child(pid_t pid) : pid_(pid), pidfd_(PidfdOpen(pid)) {}
  ~Child() {
    if (reaped_) return;
    Kill();
    Reap(/*block=*/true);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Readable once the child has ended; -1 when there is none.
  int pidfd() const { return pidfd_.get(); }

  // Collects the child's exit status if it has ended, or waits for it when
  // `block`. True once the child is reaped.
  bool Reap(bool block) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // r < 0 means someone else collected it (SIGCHLD ignored): it is gone
    // either way, but its status is unknown.
    reaped_ = true;
    status_known_ = r == pid_;
    status_ = status;
    return true;
  }

  // Safe while the child is unreaped: its pid cannot have been reused.
  void Kill() { ::kill(pid_, SIGKILL); }

  bool status_known() const { return status_known_; }
  int status() const { return status_; }

 private:
  pid_t pid_;
  UniqueFD pidfd_;
  bool reaped_ = false;
  bool status_known_ = false;
  int status_ = 0;
};

// Starts `program` with stdin and stderr on /dev/null and stdout on
// `stdout_fd`. No other descriptor reaches it, and its signal handling starts
// from the defaults whatever this process has set up (SIGPIPE ignored, for
// one). When the exec fails, posix_spawn has already reaped the child.
base::Result<pid_t> Spawn(const std::string& program, const std::vector<std::string>& args,
                          int stdout_fd) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int err = ::posix_spawn_file_actions_init(&actions); err != 0) {
    return base::Fail(program + ": cannot start: " + ErrnoText(err));
  }
  posix_spawnattr_t attr;
  if (int err = ::posix_spawnattr_init(&attr); err != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return base::Fail(program + ": cannot start: " + ErrnoText(err));
  }

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // stdout first: should the pipe sit on descriptor 0 or 2, it is copied
  // before those are replaced.
  int err = ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  if (err == 0) {
    err = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (err == 0) {
    err = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (err == 0) {
    err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  if (err == 0) err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return base::Fail(program + ": cannot start: " + ErrnoText(err));
  return pid;
}

// Milliseconds left until `deadline`, rounded up, for poll().
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Reads what the non-blocking `fd` holds now, at most `budget` bytes so that
// a child that never stops writing cannot keep the caller from its deadline.
// Keeps up to `limit` bytes in `out` and drops the rest. False once the pipe
// has reached its end.
bool Drain(int fd, std::string& out, std::size_t limit, std::size_t budget) {
  char buf[16 * 1024];
  while (budget > 0) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, budget));
    if (n > 0) {
      const std::size_t got = static_cast<std::size_t>(n);
      out.append(buf, std::min(got, limit - std::min(limit, out.size())));
      budget -= got;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // end of file, or an error that ends reading as well
  }
  return true;
}

// Bytes read per wake-up before the deadline is looked at again.
constexpr std::size_t kReadRound = 256 * 1024;

}  // namespace

SearchPathSyntax SystemSearchPathSyntax() {
  return {.separator = ':', .quoted_entries = false, .shown = "$PATH"};
}

std::string ProgramFileName(std::string_view name) { return std::string(name); }

std::string PathInFolder(std::string_view dir, std::string_view file) {
  return std::string(dir) + "/" + std::string(file);
}

bool IsAbsolutePath(std::string_view path) { return path.starts_with('/'); }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::access(path.c_str(), X_OK) == 0 && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

base::Result<std::string> RunAndCapture(const std::string& program,
                                        const std::vector<std::string>& args, RunLimits limits) {
  if (!IsAbsolutePath(program)) {
    return base::Fail(program + ": not an absolute path; not run");
  }
  const Clock::time_point deadline = Clock::now() + limits.timeout;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return base::Fail(program + ": pipe: " + ErrnoText(errno));
  UniqueFD read_end(ends[0]);
  UniqueFD write_end(ends[1]);
  // Only our end is non-blocking; the child's stdout stays an ordinary pipe.
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    return base::Fail(program + ": pipe: " + ErrnoText(errno));
  }

  base::Result<pid_t> pid = Spawn(program, args, write_end.get());
  write_end.reset();  // so the pipe ends when the child (and its children) close it
  if (!pid) return std::unexpected(pid.error());
  Child child(*pid);

  std::string output;
  bool pipe_open = true;
  bool reaped = false;
  while (!reaped) {
    if (!pipe_open && child.pidfd() < 0) {
      // Without a pidfd the end of output is the only sign of the end.
      reaped = child.Reap(/*block=*/true);
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (pipe_open) watched[count++] = {read_end.get(), POLLIN, 0};
    if (child.pidfd() >= 0) watched[count++] = {child.pidfd(), POLLIN, 0};

    int wait_ms = RemainingMs(deadline);
    if (wait_ms == 0) {
      return base::Fail(program + ": still running after " +
                        std::to_string(limits.timeout.count()) + " ms; killed");
    }
    int ready = ::poll(watched, count, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::Fail(program + ": poll: " + ErrnoText(errno));

    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      if (watched[i].fd == read_end.get()) {
        pipe_open = Drain(read_end.get(), output, limits.output_limit, kReadRound);
      } else if (child.Reap(/*block=*/false)) {
        // All the child wrote is in the pipe by now, so one pipe's worth
        // holds it; take that, but do not wait for anything it left running
        // that still holds the pipe.
        if (pipe_open) {
          int pipe_size = ::fcntl(read_end.get(), F_GETPIPE_SZ);
          Drain(read_end.get(), output, limits.output_limit,
                pipe_size > 0 ? static_cast<std::size_t>(pipe_size) : kReadRound);
        }
        reaped = true;
      }
    }
  }

  if (!child.status_known()) return base::Fail(program + ": exit status unavailable");
  const int status = child.status();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFEXITED(status)) {
    return base::Fail(program + ": exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return base::Fail(program + ": killed by signal " + std::to_string(WTERMSIG(status)));
  }
  return base::Fail(program + ": ended abnormally");
}

}  // namespace corbastrine::platform
