// A real program of this tree run as a child process (the agent unless told
// otherwise), with its standard output and error captured line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corbastrine::test_support {

struct ProcessOptions {
  // The program and its arguments; an empty program is the agent.
  std::string program = {};
  std::vector<std::string> args = {};
  // Given on standard input, which then ends; unset, standard input is
  // /dev/null.
  std::optional<std::string> input = std::nullopt;
  // Added to (or, with an empty value, removed from) the test's environment.
  std::map<std::string, std::string> env;
  bool close_stdout = false;  // start it with standard output closed
  // Run as this account (uid and gid, no supplementary groups) rather than
  // the test's own, through setpriv.
  std::optional<std::pair<uid_t, gid_t>> account = std::nullopt;
};

class AgentProcess {
 public:
  explicit AgentProcess(ProcessOptions options = {});
  // Kills the program if it still runs, and reaps it.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Waits until a line of standard output (or error) contains `text`; false
  // after `limit` or when the stream has ended without one.
  // With `times`, until that many lines do.
  bool WaitForStdout(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20),
                     std::size_t times = 1);
  bool WaitForStderr(const std::string& text,
                     std::chrono::seconds limit = std::chrono::seconds(20));

  // Waits until the control port accepts connections.
  bool WaitUntilServing(std::chrono::seconds limit = std::chrono::seconds(20));

  // Waits for the program to end by itself; its exit status, or none after
  // `limit` or when it ended by a signal.
  std::optional<int> WaitForExit(std::chrono::seconds limit = std::chrono::seconds(20));

  // Waits for the program to end and for everything it wrote to have been
  // read; its exit status as WaitForExit gives it.
  std::optional<int> WaitForEnd(std::chrono::seconds limit = std::chrono::seconds(20));

  // Sends `signal` to the program, unless it has ended and been reaped.
  void Signal(int signal);

  std::vector<std::string> StdoutLines();
  std::vector<std::string> StderrLines();

 private:
  struct Stream {
    int fd = -1;
    std::string partial;
    std::vector<std::string> lines;
    bool ended = false;
  };
  void Pump();
  bool WaitFor(Stream& s, const std::string& text, std::chrono::seconds limit,
               std::size_t times = 1);

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
  std::mutex mu_;
  std::condition_variable changed_;
  Stream out_;
  Stream err_;
  std::thread pump_;
};

// The control API's address as the program serves it.
inline constexpr char kControlURL[] = "http://127.0.0.1:18181";

}  // namespace corbastrine::test_support
