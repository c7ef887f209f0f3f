/*
 * Tests ServiceRun with a fake agent and with a journal in place of the service manager and event
 * log. Fixture::Make builds the run from a Starter that makes a FakeNode and from Hooks that turn
 * each report, event and forced end into a journal line. The node writes to the same journal, so a
 * test can compare the whole order of calls with one list. Run blocks while the node serves, so
 * tests that stop it from outside give it a second thread and wait for "running" before they call
 * RequestStop.
 */
#include "internal/service/service_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/logging/logger.h"
#include "internal/platform/files/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::service {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the service told its manager and the event log, in order; tests wait
// on it for a line to appear.
class Journal {
 public:
  void Add(std::string line) {
    {
      const std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  // Has no time limit of its own. The predicate searches the lines from the start, so one added
  // before the call counts too.
  void WaitFor(const std::string& line) {
    std::unique_lock lock(mu_);
    changed_.wait(lock,
                  [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> Lines() {
    const std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

std::string StateName(State s) {
  switch (s) {
    case State::kStartPending:
      return "start pending";
    case State::kRunning:
      return "running";
    case State::kStopPending:
      return "stop pending";
    case State::kStopped:
      return "stopped";
  }
  return "?";
}

// Stands in for the agent: serves until shut down, or fails at once the way
// a taken port does; its Stop may hang until released.
class FakeNode : public Hosted {
 public:
  FakeNode(StartEvents events, Journal& journal, std::optional<std::string> failure,
           bool stop_hangs)
      : events_(std::move(events)),
        journal_(journal),
        failure_(std::move(failure)),
        stop_hangs_(stop_hangs) {}

  base::Status Serve() override {
    journal_.Add("serve");
    // Fails before listening is called, so no listening event may show up in the journal.
    if (failure_) return base::Fail(*failure_);
    events_.listening("Agent listening on 127.0.0.1:18181");
    std::unique_lock lock(mu_);
    // The wait tests a flag, so a Shutdown that came before it is not lost.
    changed_.wait(lock, [&] { return shut_down_; });
    return base::Ok();
  }
  // Both notify under the lock: the waiter may destroy the node as soon as
  // it wakes.
  void Shutdown() override {
    const std::lock_guard lock(mu_);
    shut_down_ = true;
    changed_.notify_all();
  }
  void Stop() override {
    journal_.Add("node stop");
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !stop_hangs_ || released_; });
  }
  void Release() {
    const std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const StartEvents events_;
  Journal& journal_;
  const std::optional<std::string> failure_;
  const bool stop_hangs_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool shut_down_ = false;
  bool released_ = false;
};

struct Fixture {
  Journal journal;
  // Borrowed: the starter hands ownership of the node to its caller, so this pointer is valid just
  // as long as that caller keeps the node.
  FakeNode* node = nullptr;
  std::optional<std::string> failure;
  bool stop_hangs = false;
  std::function<void()> during_start;
  std::chrono::milliseconds stop_limit{60000};

  std::unique_ptr<ServiceRun> Make() {
    Starter start = [this](StartEvents events) -> std::unique_ptr<Hosted> {
      events.started("Velta Corbastrine vNext starting");
      // Runs after the started event but before the node exists, so a stop requested here meets a
      // run with nothing to shut down yet.
      if (during_start) during_start();
      auto made = std::make_unique<FakeNode>(std::move(events), journal, failure, stop_hangs);
      node = made.get();
      return made;
    };
    Hooks hooks{
        .report =
            [this](State s, std::uint32_t code) {
              // The code is written just for the stopped state, as in "stopped 0"; the other
              // states give their name alone.
              journal.Add(StateName(s) + (s == State::kStopped ? " " + std::to_string(code) : ""));
            },
        .event =
            [this](Event e, std::string_view text) {
              journal.Add("event " + std::to_string(static_cast<int>(e)) + " " + std::string(text));
            },
        .end_process =
            [this] {
              journal.Add("end process");
              // The test process has to live on, so the forced end is imitated by letting the
              // hanging Stop return.
              node->Release();
            },
    };
    return std::make_unique<ServiceRun>(std::move(start), std::move(hooks), stop_limit);
  }
};

TEST(ServiceRunTest, RunsUntilAskedToStopThenStopsInOrder) {
  Fixture f;
  auto run = f.Make();
  // 99 is not a result the test expects, so an exit code left unassigned would show.
  std::uint32_t exit_code = 99;
  std::thread service([&] { exit_code = run->Run(); });
  f.journal.WaitFor("running");
  run->RequestStop();
  run->RequestStop();  // a second control changes nothing
  service.join();

  EXPECT_EQ(exit_code, 0u);
  EXPECT_THAT(f.journal.Lines(),
              ElementsAre("start pending", "event 1 Velta Corbastrine vNext starting", "serve",
                          "event 2 Agent listening on 127.0.0.1:18181", "running", "stop pending",
                          "node stop", "stopped 0"));
}

TEST(ServiceRunTest, FailureToServeIsLoggedAndStopsWithAnExitCode) {
  test_support::TempDir dir;
  const test_support::LogCapture log_capture(dir.File("agent.log"));

  Fixture f;
  f.failure = "listen tcp 127.0.0.1:18181: bind: address in use";
  const std::uint32_t exit_code = f.Make()->Run();

  EXPECT_EQ(exit_code, kServeFailed);
  EXPECT_NE(exit_code, 0u);
  // Neither "running" nor "stop pending" may appear, yet the node is still stopped before the
  // final report.
  EXPECT_THAT(f.journal.Lines(),
              ElementsAre("start pending", "event 1 Velta Corbastrine vNext starting", "serve",
                          "event 3 listen tcp 127.0.0.1:18181: bind: address in use", "node stop",
                          "stopped 1"));
  EXPECT_THAT(log_capture.Read(), HasSubstr(" listen tcp 127.0.0.1:18181: bind: address in use\n"));
}

TEST(ServiceRunTest, StopDuringStartUpNeverServes) {
  Fixture f;
  // Declared before it is filled so that during_start can capture it by reference; the hook must
  // not run until Make has returned and run is set.
  std::unique_ptr<ServiceRun> run;
  f.during_start = [&] { run->RequestStop(); };  // as if it came during the hardware probe
  run = f.Make();
  EXPECT_EQ(run->Run(), 0u);
  // There is no "serve" line: the node is built and stopped without having served.
  EXPECT_THAT(f.journal.Lines(),
              ElementsAre("start pending", "event 1 Velta Corbastrine vNext starting",
                          "stop pending", "node stop", "stopped 0"));
}

TEST(ServiceRunTest, StopThatOverrunsItsLimitEndsTheProcess) {
  Fixture f;
  f.stop_hangs = true;
  f.stop_limit = std::chrono::milliseconds(50);
  auto run = f.Make();
  std::thread service([&] { run->Run(); });
  f.journal.WaitFor("running");
  run->RequestStop();
  // Only the fallback releases the hanging stop, so the service ends only
  // through it.
  service.join();
  const std::vector<std::string> lines = f.journal.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end process"), 1);
  // Once released, the stop finishes in the normal way, so the last report is still "stopped 0".
  EXPECT_EQ(lines.back(), "stopped 0");
}

}  // namespace
}  // namespace corbastrine::service
