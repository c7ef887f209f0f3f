// Attacks on the agent's memory through the control port, each with its own
// bytes: a chunk-size line or trailers that never end on one connection, and
// crowds of connections that each post a large body. Under each, the agent's
// peak memory grows by less than 64 MiB, and /status keeps answering an
// honest client promptly.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/config/config_file.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/raw_connection.h"

namespace corbastrine {
namespace {

using test_support::AgentFixture;
using test_support::HttpCall;
using test_support::HttpReply;
using test_support::RawConnection;
using test_support::ReplyStatuses;

using Millis = std::chrono::milliseconds;

constexpr long kMemoryBoundKiB = 64 * 1024;
constexpr Millis kPromptly{100};
constexpr std::size_t kMiB = 1 << 20;
// Bytes sent in one go; between pieces the attacker looks for an answer.
constexpr std::size_t kPiece = 64 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers hold freed memory back and slow every request many times.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A figure of /proc/self/status ("VmHWM", "VmRSS") in KiB; -1 when missing.
long StatusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// How far the process's peak resident memory rises from now on.
class PeakGrowth {
 public:
  PeakGrowth() {
    // Heap freed by earlier work goes back first, so that reusing it does
    // not hide growth.
    ::malloc_trim(0);
    // "5" resets the peak to the present size (Linux 4.0 on).
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    reset_ = clear.good();
    start_ = StatusKiB("VmRSS");
  }
  // In KiB; where the peak could not be reset, the present size's growth.
  long KiB() const { return StatusKiB(reset_ ? "VmHWM" : "VmRSS") - start_; }

 private:
  bool reset_ = false;
  long start_ = 0;
};

// An honest client on a thread of its own: GET /status over and over, each
// timed, until stopped.
class StatusProbe {
 public:
  explicit StatusProbe(std::uint16_t port)
      : url_("http://127.0.0.1:" + std::to_string(port) + "/status"), thread_([this] { Run(); }) {}
  ~StatusProbe() { Stop(); }

  // Stops probing; then, whether every probe got 200 promptly enough.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void ExpectPrompt() {
    Stop();
    ASSERT_FALSE(times_.empty());
    EXPECT_EQ(failures_, 0) << "of " << times_.size();
    if (kSanitized) return;
    std::vector<Millis> sorted = times_;
    std::ranges::sort(sorted);
    // Most probes within the goal, and none far beyond it, so that a
    // scheduling hiccup on a busy machine does not fail the test.
    EXPECT_LE(sorted[sorted.size() / 2], kPromptly) << sorted.size() << " probes";
    EXPECT_LE(sorted.back(), 10 * kPromptly) << sorted.size() << " probes";
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      const HttpReply reply = HttpCall("GET", url_);
      const auto took =
          std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
      lock.lock();
      times_.push_back(took);
      if (reply.status != 200) ++failures_;
      wake_.wait_for(lock, Millis(10), [this] { return stop_; });
    }
  }

  const std::string url_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Millis> times_;
  int failures_ = 0;
  std::thread thread_;
};

// Sends `body` on every connection at once, a piece on each in turn, so
// that all the bodies are under way together; a connection stops early once
// the server has answered it or stopped taking its bytes.
void SendTogether(const std::vector<std::unique_ptr<RawConnection>>& crowd, std::string_view body) {
  std::vector<std::string_view> left(crowd.size(), body);
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      if (left[i].empty()) continue;
      const std::string_view piece = left[i].substr(0, kPiece);
      if (crowd[i]->Answered() || !crowd[i]->Send(piece)) {
        left[i] = {};
        continue;
      }
      left[i].remove_prefix(piece.size());
      more = more || !left[i].empty();
    }
  }
}

class MemoryAttackTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "alpha";
    cfg.API.BaseURL = "http://127.0.0.1:1";  // polling fails at once, locally
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
    StartAgent();
  }

  void ExpectWithinBound(const PeakGrowth& peak) {
    if (kSanitized) return;
    EXPECT_LT(peak.KiB(), kMemoryBoundKiB) << "KiB more at the peak";
  }
};

std::string ChunkedPost(std::string_view path) {
  return "POST " + std::string(path) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// One connection sends a part of a chunked body that never ends; the server
// stops it with 400 within the header limit instead of buffering it all.
TEST_F(MemoryAttackTest, EndlessChunkLinesAndTrailersAre400) {
  constexpr std::size_t kAttackBytes = 256 * kMiB;
  struct Case {
    std::string name;
    std::string start;   // sent once
    std::string repeat;  // then sent over and over
  };
  const Case cases[] = {
      {"chunk extension", ChunkedPost("/config") + "1;", "a"},
      {"extension after a chunk", ChunkedPost("/config") + "5\r\nhello\r\n1;e=", "a"},
      {"trailer field", ChunkedPost("/config") + "0\r\nX-T: ", "a"},
      {"many trailer fields", ChunkedPost("/config") + "0\r\n", "X-T: a\r\n"},
      {"chunk extension, body not kept", ChunkedPost("/status") + "1;", "a"},
  };
  StatusProbe probe(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string piece;
    while (piece.size() < kPiece) piece += c.repeat;

    const PeakGrowth peak;
    RawConnection attacker(port_);
    ASSERT_TRUE(attacker.connected());
    ASSERT_TRUE(attacker.Send(c.start));
    for (std::size_t sent = 0; sent < kAttackBytes && !attacker.Answered(); sent += piece.size()) {
      if (!attacker.Send(piece)) break;
    }
    ExpectWithinBound(peak);
    attacker.EndSending();
    const std::vector<int> statuses = ReplyStatuses(attacker.ReadToEnd().value_or(""));
    EXPECT_EQ(statuses, std::vector<int>{400});
  }
  probe.ExpectPrompt();
}

// Many connections each post a 1 MiB body: bodies are kept only for /config,
// within one budget for all connections (503 beyond it), and refused
// requests cost nothing for their bodies.
TEST_F(MemoryAttackTest, CrowdsPostingLargeBodiesStayWithinTheBudget) {
  constexpr int kConnections = 256;
  const std::string json = R"({"node_id":"crowd"})";
  const std::string whole = json + std::string(kMiB - json.size(), ' ');
  const std::string unfinished = whole.substr(0, whole.size() - 1);
  const auto post = [](std::string_view path, std::string_view extra) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
           "Content-Length: " + std::to_string(kMiB) + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string head;
    std::string body;
    std::set<int> allowed;  // statuses that may come back; none for a body still held
    int must_see;           // a status at least one connection gets; 0 for none
  };
  const Case cases[] = {
      {"unfinished updates", post("/config", ""), unfinished, {503}, 503},
      {"complete updates", post("/config", ""), whole, {200, 503}, 200},
      {"unfinished bodies for a route without one", post("/status", ""), unfinished, {}, 0},
      {"updates from a web page",
       post("/config", "Origin: http://evil.example\r\n"),
       whole,
       {403},
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PeakGrowth peak;
    StatusProbe probe(port_);
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < kConnections; ++i) {
      crowd.push_back(std::make_unique<RawConnection>(port_));
      ASSERT_TRUE(crowd.back()->connected()) << i;
      // What was sent is then in the server's hands, not in the system's.
      crowd.back()->LimitSendBuffer(16 * 1024);
      ASSERT_TRUE(crowd.back()->Send(c.head));
    }
    SendTogether(crowd, c.body);
    // Every connection holds what it sent while the honest client asks.
    probe.ExpectPrompt();

    for (const auto& attacker : crowd) attacker->EndSending();
    std::multiset<int> seen;
    for (const auto& attacker : crowd) {
      const std::vector<int> statuses = ReplyStatuses(attacker->ReadToEnd().value_or(""));
      EXPECT_LE(statuses.size(), 1u);
      if (c.body == whole) {
        EXPECT_EQ(statuses.size(), 1u);
      }
      seen.insert(statuses.begin(), statuses.end());
    }
    // The server read every byte before it saw the end of a connection, so
    // the peak covers all it held.
    ExpectWithinBound(peak);
    for (int status : seen) EXPECT_TRUE(c.allowed.contains(status)) << status;
    if (c.must_see != 0) {
      EXPECT_TRUE(seen.contains(c.must_see));
    }
  }
  EXPECT_EQ(Call("GET", "/status").status, 200);
}

}  // namespace
}  // namespace corbastrine
