// Attacks on the agent's memory through the control port, each with its own
// bytes: a chunk-size line or trailers that never end on one connection, and
// crowds of connections that each post a large body. Under each, the agent's
// peak memory grows by less than 64 MiB, and /status keeps answering an
// honest client promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config_file.h"
#include "internal/platform/process/process_setup.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/faults/attack_probes.h"
#include "tests/support/raw_connection.h"

namespace corbastrine {
namespace {

using test_support::AgentFixture;
using test_support::kSanitized;
using test_support::PeakGrowth;
using test_support::RawConnection;
using test_support::ReplyStatuses;
using StatusProbe = test_support::HonestProbe;

constexpr long kMemoryBoundKiB = 64 * 1024;
constexpr std::size_t kMiB = 1 << 20;
// Bytes sent in one go; between pieces the attacker looks for an answer.
constexpr std::size_t kPiece = 64 * 1024;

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
    // The process as the program sets it up, with its memory given back as
    // the program's is.
    platform::PrepareProcess();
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
