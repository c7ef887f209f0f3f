#include "tests/e2e/agent_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/support/raw_connection.h"

extern char** environ;

namespace corbastrine::test_support {
namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Splits at the first '=' alone, so "A=b=c" gives A the value "b=c".
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

bool Accepts() { return RawConnection(18181).connected(); }

}  // namespace

AgentProcess::AgentProcess(ProcessOptions options) {
  int out[2], err[2], in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
      (options.input && ::pipe2(in, O_CLOEXEC) != 0)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  // Small enough for the pipe's buffer: written whole before the program
  // starts, so that nothing here waits on it.
  if (options.input) {
    if (options.input->size() > 4096 ||
        ::write(in[1], options.input->data(), options.input->size()) !=
            static_cast<ssize_t>(options.input->size())) {
      ADD_FAILURE() << "input of " << options.input->size() << " bytes not written";
    }
    ::close(in[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> env = Environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {options.program.empty() ? CORBASTRINE_BINARY : options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  if (options.account) {
    const auto [uid, gid] = *options.account;
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                               "--regid=" + std::to_string(gid), "--clear-groups"});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string& program = args.front();
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (in[0] >= 0) ::close(in[0]);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << program << ": " << std::strerror(rc);
    pid_ = -1;
    ::close(out[0]);
    ::close(err[0]);
    return;
  }
  out_.fd = out[0];
  err_.fd = err[0];
  pump_ = std::thread([this] { Pump(); });
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  // Joined only after the kill, which closes the child's pipe ends and lets Pump see the end; the
  // descriptors are closed last because Pump reads them.
  if (pump_.joinable()) pump_.join();
  if (out_.fd >= 0) ::close(out_.fd);
  if (err_.fd >= 0) ::close(err_.fd);
}

void AgentProcess::Pump() {
  // Ends when both streams reach their end, that is when the program (and
  // anything it left holding them) has gone.
  while (true) {
    pollfd fds[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
    {
      std::lock_guard lock(mu_);
      // poll skips a negative descriptor; an ended pipe would otherwise report a hang-up at once,
      // every time round.
      if (out_.ended) fds[0].fd = -1;
      if (err_.ended) fds[1].fd = -1;
      if (out_.ended && err_.ended) return;
    }
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    Stream* streams[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // Taken after the read, so callers never wait on the pipe.
      std::lock_guard lock(mu_);
      Stream& s = *streams[i];
      if (n <= 0) {
        s.ended = true;
        // Keeps a last line that had no newline.
        if (!s.partial.empty()) s.lines.push_back(std::move(s.partial));
      } else {
        s.partial.append(buf, static_cast<std::size_t>(n));
        // With "ab" held over, reading "c\nde\nf" adds "abc" and "de" and leaves "f".
        for (auto nl = s.partial.find('\n'); nl != std::string::npos; nl = s.partial.find('\n')) {
          s.lines.push_back(s.partial.substr(0, nl));
          s.partial.erase(0, nl + 1);
        }
      }
      changed_.notify_all();
    }
  }
}

bool AgentProcess::WaitFor(Stream& s, const std::string& text, std::chrono::seconds limit,
                           std::size_t times) {
  std::unique_lock lock(mu_);
  auto found = [&] {
    return static_cast<std::size_t>(std::count_if(
               s.lines.begin(), s.lines.end(),
               [&](const auto& line) { return line.find(text) != std::string::npos; })) >= times;
  };
  return changed_.wait_for(lock, limit, [&] { return found() || s.ended; }) && found();
}

bool AgentProcess::WaitForStdout(const std::string& text, std::chrono::seconds limit,
                                 std::size_t times) {
  return WaitFor(out_, text, limit, times);
}

bool AgentProcess::WaitForStderr(const std::string& text, std::chrono::seconds limit) {
  return WaitFor(err_, text, limit);
}

bool AgentProcess::WaitUntilServing(std::chrono::seconds limit) {
  // The program logs its listening line just before it binds, so the port
  // opens a moment later: retry on a short timer until it does.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Doubles from 1 to 64 ms, then stays at 100.
  int delay_ms = 1;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts()) return true;
    if (pid_ <= 0 || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      // Stops WaitForExit and the destructor from waiting on, or killing, a pid that is already
      // released.
      reaped_ = pid_ > 0;
      return false;
    }
    ::poll(nullptr, 0, delay_ms);
    delay_ms = std::min(delay_ms * 2, 100);
  }
  return false;
}

std::optional<int> AgentProcess::WaitForExit(std::chrono::seconds limit) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_) {
    // A pidfd turns readable when the process exits, which gives a wait with a time limit that
    // leaves the child unreaped; after a timeout the call can be repeated.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    pollfd p{pidfd, POLLIN, 0};
    bool exited = pidfd >= 0 && ::poll(&p, 1, static_cast<int>(limit.count() * 1000)) == 1;
    if (pidfd >= 0) ::close(pidfd);
    if (!exited) return std::nullopt;
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  if (!WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

std::optional<int> AgentProcess::WaitForEnd(std::chrono::seconds limit) {
  const std::optional<int> status = WaitForExit(limit);
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit, [&] { return out_.ended && err_.ended; });
  return status;
}

void AgentProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::vector<std::string> AgentProcess::StdoutLines() {
  std::lock_guard lock(mu_);
  return out_.lines;
}

std::vector<std::string> AgentProcess::StderrLines() {
  std::lock_guard lock(mu_);
  return err_.lines;
}

}  // namespace corbastrine::test_support
