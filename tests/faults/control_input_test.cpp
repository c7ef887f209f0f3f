// Hostile or broken bytes on the control port: requests that try to slip a
// second request past the first, malformed request lines, oversized headers,
// half requests and crowds of idle connections. None of them may steer the
// node, and the API keeps answering everyone else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/config/config_file.h"
#include "internal/httpserver/limits/connection_cap.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/raw_connection.h"

namespace corbastrine {
namespace {

using test_support::AgentFixture;
using test_support::RawConnection;
using test_support::ReadFile;
using test_support::ReplyStatuses;
using ::testing::ElementsAre;

// What a smuggler hides: a request that would stop polling.
const std::string kHidden = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";

std::string Hex(std::size_t n) {
  std::ostringstream out;
  out << std::hex << n;
  return out.str();
}

class ControlInputTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    // Polling goes to a port where nothing listens: it runs, and fails at
    // once, without leaving the machine.
    config::Config cfg = config::DefaultConfig();
    cfg.NodeID = "alpha";
    cfg.API.BaseURL = "http://127.0.0.1:1";
    ASSERT_TRUE(config::Save(cfg_path_, cfg));
    saved_ = ReadFile(cfg_path_);
    // As many connections as the agent serves at most, whatever the
    // descriptor limit this test starts with (see ThousandsOfIdleConnections).
    server_options_.max_connections = httpserver::ConnectionCap::kMaxLimit;
    StartAgent();
    ASSERT_TRUE(runner_->Start());
  }

  // Sends `bytes` on a connection of its own, says nothing more, and gives
  // the statuses of every reply until the server closes.
  std::vector<int> Exchange(std::string_view bytes) {
    RawConnection c(port_);
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.Send(bytes));
    c.EndSending();
    const std::optional<std::string> received = c.ReadToEnd();
    EXPECT_TRUE(received) << "the server kept the connection open";
    return ReplyStatuses(received.value_or(""));
  }

  // The node is as the test left it, and still answers.
  void ExpectUnsteered() {
    EXPECT_TRUE(runner_->IsRunning());
    EXPECT_EQ(ReadFile(cfg_path_), saved_);
    EXPECT_EQ(Call("GET", "/status").status, 200);
  }

  std::string saved_;
};

struct Smuggling {
  std::string name;
  std::string request;  // the whole of what is sent
};

void PrintTo(const Smuggling& s, std::ostream* out) { *out << s.name; }

// A POST /status whose framing headers are `framing`, followed by `rest`.
std::string Outer(std::string_view framing, std::string_view rest,
                  std::string_view version = "HTTP/1.1") {
  return "POST /status " + std::string(version) + "\r\nHost: 127.0.0.1\r\n" + std::string(framing) +
         "\r\n" + std::string(rest);
}

std::vector<Smuggling> SmugglingAttempts() {
  // Read as chunked, the body ends at once and the hidden request follows;
  // read by Content-Length, the hidden request is body.
  const std::string ends_early = "0\r\n\r\n" + kHidden;
  const std::string covers = std::to_string(ends_early.size());
  // Read by Content-Length, the body is the chunk-size line alone and the
  // hidden request follows; read as chunked, it is body.
  const std::string size_line = Hex(kHidden.size()) + "\r\n";
  const std::string in_chunk = size_line + kHidden + "\r\n0\r\n\r\n";
  const std::string just_size = std::to_string(size_line.size());
  return {
      {"LengthAndChunked",
       Outer("Content-Length: " + covers + "\r\nTransfer-Encoding: chunked\r\n", ends_early)},
      {"ChunkedAndLength",
       Outer("Transfer-Encoding: chunked\r\nContent-Length: " + covers + "\r\n", ends_early)},
      {"ChunkedCoversWhatLengthEnds",
       Outer("Content-Length: " + just_size + "\r\nTransfer-Encoding: chunked\r\n", in_chunk)},
      {"TwoDifferentLengths",
       Outer("Content-Length: 0\r\nContent-Length: " + std::to_string(kHidden.size()) + "\r\n",
             kHidden)},
      {"TwoLengthsInOneField",
       Outer("Content-Length: 0, " + std::to_string(kHidden.size()) + "\r\n", kHidden)},
      {"GzipThenChunkedAndLength",
       Outer("Content-Length: " + covers + "\r\nTransfer-Encoding: gzip, chunked\r\n", ends_early)},
      {"GzipThenChunkedCoversWhatLengthEnds",
       Outer("Content-Length: " + just_size + "\r\nTransfer-Encoding: gzip, chunked\r\n",
             in_chunk)},
      // Chunked must come last; a body framed otherwise has no known end.
      {"ChunkedThenGzip", Outer("Transfer-Encoding: chunked, gzip\r\n", ends_early)},
      {"GzipAlone", Outer("Transfer-Encoding: gzip\r\n", kHidden)},
      {"ChunkedThenAnotherCodingField",
       Outer("Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", ends_early)},
      {"UnknownCodingAndLength",
       Outer("Transfer-Encoding: xchunked\r\nContent-Length: " + just_size + "\r\n", in_chunk)},
      {"SpaceBeforeTheColon",
       Outer("Transfer-Encoding : chunked\r\nContent-Length: " + covers + "\r\n", ends_early)},
      {"FoldedCoding",
       Outer("Transfer-Encoding:\r\n chunked\r\nContent-Length: " + covers + "\r\n", ends_early)},
      {"HTTP10Chunked", Outer("Transfer-Encoding: chunked\r\nContent-Length: " + covers + "\r\n",
                              ends_early, "HTTP/1.0")},
      {"SignedLength", Outer("Content-Length: +" + just_size + "\r\n", in_chunk)},
  };
}

class SmugglingTest : public ControlInputTest, public ::testing::WithParamInterface<Smuggling> {};

// Whatever the server makes of the framing, the hidden request never runs:
// one reply comes back (400 when the framing is refused) and polling goes on.
TEST_P(SmugglingTest, TheHiddenRequestNeverRuns) {
  const std::vector<int> statuses = Exchange(GetParam().request);
  EXPECT_EQ(statuses.size(), 1u) << ::testing::PrintToString(statuses);
  ExpectUnsteered();
}

INSTANTIATE_TEST_SUITE_P(Attempts, SmugglingTest, ::testing::ValuesIn(SmugglingAttempts()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ControlInputTest, MalformedRequestLinesAreRefusedAndChangeNothing) {
  struct Case {
    std::string line;
    int status;
  };
  const Case cases[] = {
      {"post /stop HTTP/1.1", 405},           // methods are case-sensitive
      {"POSTX /stop HTTP/1.1", 405},          // an unknown method is still a method
      {"P@ST /stop HTTP/1.1", 400},           // not a method at all
      {" /stop HTTP/1.1", 400},               // no method
      {"POST  /stop HTTP/1.1", 400},          // two spaces
      {"POST /stop", 400},                    // no version
      {"POST /stop HTTP/1.1 x", 400},         // something after it
      {"POST /stop XTTP/1.1", 400},           // not HTTP
      {"POST stop HTTP/1.1", 400},            // not a path
      {"POST * HTTP/1.1", 400},               // asterisk form
      {"CONNECT 127.0.0.1:1 HTTP/1.1", 400},  // authority form
      {"POST /%zz HTTP/1.1", 400},            // a broken escape
      {"POST /stop%00 HTTP/1.1", 404},        // a NUL is not a route
      {"POST /STOP HTTP/1.1", 404},           // routes are case-sensitive
      {"POST /%2e%2e/stop HTTP/1.1", 301},    // dot segments are redirected, not run
      {"POST //stop HTTP/1.1", 301},
      {"POST /stop/ HTTP/1.1", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<int> statuses =
        Exchange(c.line + "\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_THAT(statuses, ElementsAre(c.status));
  }
  ExpectUnsteered();
}

TEST_F(ControlInputTest, HeadersOverTheLimitAre431) {
  const std::string big(70 * 1024, 'a');
  std::string many;
  for (int i = 0; i < 8000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  for (const std::string& request : {
           "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n",
           "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n" + many + "\r\n",
           "POST /stop?" + big + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       }) {
    EXPECT_THAT(Exchange(request), ElementsAre(431));
  }
  ExpectUnsteered();
}

TEST_F(ControlInputTest, HalfRequestsAreNeverRunAndHoldUpNoOne) {
  const std::string half_update =
      "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n"
      R"({"node_id":"half"})";
  const std::string half_stop = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Len";
  // Clients that stay, holding their half request open...
  std::vector<std::unique_ptr<RawConnection>> held;
  for (const std::string& half : {half_update, half_stop}) {
    held.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(held.back()->Send(half));
  }
  // ...hold up nobody else.
  EXPECT_EQ(Call("GET", "/status").status, 200);
  EXPECT_EQ(Call("GET", "/logs").status, 200);

  // When they go away mid-request, the server closes without a reply and
  // without running anything.
  for (const auto& c : held) {
    c->EndSending();
    EXPECT_TRUE(c->ClosedByServer());
  }
  ExpectUnsteered();
}

TEST_F(ControlInputTest, ThousandsOfIdleConnectionsShutNoOneOut) {
  constexpr int kIdle = 2000;
  // Each idle connection costs a descriptor on both ends.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kIdle + 256) {
    GTEST_SKIP() << "descriptor limit " << limit.rlim_max << " too low";
  }
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected()) << i;
    // Half of them have begun a request.
    if (i % 2 == 1) {
      ASSERT_TRUE(idle.back()->Send("GET /status HTTP/1.1\r\n"));
    }
  }
  EXPECT_EQ(Call("GET", "/status").status, 200);

  // Any of them can still finish its request.
  for (int i : {0, 1, kIdle / 2, kIdle - 1}) {
    RawConnection& c = *idle[static_cast<std::size_t>(i)];
    const std::string rest = i % 2 == 1 ? "" : "GET /status HTTP/1.1\r\n";
    ASSERT_TRUE(c.Send(rest + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_THAT(ReplyStatuses(c.ReadToEnd().value_or("")), ElementsAre(200)) << i;
  }
  idle.clear();
  ExpectUnsteered();
}

}  // namespace
}  // namespace corbastrine
