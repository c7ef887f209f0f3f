// The server's one question to its user: what it asks the gate, when, and
// what it does with the answer.
#include "internal/httpserver/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/httpserver/http_server.h"
#include "tests/httpserver/serving.h"
#include "tests/support/raw_connection.h"

namespace corbastrine::httpserver {
namespace {

using test_support::RawConnection;

// Lets every request on, but one that carries "X-Refuse", which it answers
// with 418; records what it was asked, and how many connections it holds.
class RecordingGate final : public Gate {
 public:
  struct Asked {
    int connection;
    std::string method;
    std::string route;
  };

  std::unique_ptr<Connection> OnConnect(const Accepted& accepted) override {
    EXPECT_TRUE(accepted.socket.is_open());
    const std::lock_guard lock(mu_);
    return std::make_unique<Recorder>(*this, ++connections_);
  }

  std::vector<Asked> asked() {
    const std::lock_guard lock(mu_);
    return asked_;
  }
  int connections() {
    const std::lock_guard lock(mu_);
    return connections_;
  }
  int open() const { return open_; }

 private:
  class Recorder final : public Connection {
   public:
    Recorder(RecordingGate& gate, int id) : gate_(gate), id_(id) { ++gate_.open_; }
    ~Recorder() override { --gate_.open_; }

    boost::asio::awaitable<std::optional<Response>> Admit(const RequestHead& head,
                                                          const Route& route) override {
      {
        const std::lock_guard lock(gate_.mu_);
        gate_.asked_.push_back({id_, std::string(head.method_string()), route.path});
      }
      if (head.count("X-Refuse") == 0) co_return std::nullopt;
      Response refusal;
      refusal.status = 418;
      refusal.body = "not today";
      co_return refusal;
    }

   private:
    RecordingGate& gate_;
    const int id_;
  };

  std::mutex mu_;
  std::vector<Asked> asked_;
  int connections_ = 0;
  std::atomic<int> open_ = 0;
};

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Route> routes;
    for (const char* path : {"/one", "/two"}) {
      routes.push_back({.path = path,
                        .handler = QuickHandler{[this](const Request& r) {
                          ++handled_;
                          Response reply;
                          reply.body = r.path + " " + r.body;
                          return reply;
                        }},
                        .keeps_body = true});
    }
    serving_.emplace(ServerOptions{.gate = gate_,
                                   .on_reply =
                                       [this](const ReplySeen& r) {
                                         const std::lock_guard lock(replies_mu_);
                                         replies_.emplace_back(std::string(r.route), r.status,
                                                               r.refused_by_gate);
                                       }},
                     std::move(routes));
  }

  void TearDown() override {
    serving_.reset();
    EXPECT_EQ(gate_->open(), 0);  // every connection's part dropped
  }

  std::uint16_t port() const { return serving_->port(); }

  const std::shared_ptr<RecordingGate> gate_ = std::make_shared<RecordingGate>();
  std::atomic<int> handled_ = 0;
  // Each reply as ServerOptions::on_reply told it: route, status, refused.
  std::mutex replies_mu_;
  std::vector<std::tuple<std::string, int, bool>> replies_;
  std::optional<test_support::Serving> serving_;
};

// Asked once per request that passed the server's own checks, with the
// route it was for; never for one the server refused itself.
TEST_F(GateTest, AskedOncePerRoutedRequestWithItsRoute) {
  RawConnection c(port());
  EXPECT_EQ(c.Exchange("GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 200);
  EXPECT_EQ(c.Exchange("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 404);
  EXPECT_EQ(c.Exchange("GET //two HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 301);
  EXPECT_EQ(c.Exchange("GET /two HTTP/1.1\r\nHost: evil.example\r\n\r\n").result_int(), 403);
  EXPECT_EQ(
      c.Exchange("POST /two HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi").body(),
      "/two hi");
  RawConnection d(port());
  EXPECT_EQ(d.Exchange("GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 200);

  const std::vector<RecordingGate::Asked> asked = gate_->asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].connection, 1);
  EXPECT_EQ(asked[0].route, "/one");
  EXPECT_EQ(asked[1].connection, 1);
  EXPECT_EQ(asked[1].method, "POST");
  EXPECT_EQ(asked[1].route, "/two");
  EXPECT_EQ(asked[2].connection, 2);
  EXPECT_EQ(gate_->connections(), 2);
  EXPECT_EQ(handled_, 3);
}

// A refusal is sent in place of the reply: the handler never runs, the body
// that follows is never read, and so the connection cannot carry another
// request; without a body it can.
TEST_F(GateTest, ARefusalIsSentInsteadAndTheBodyNeverRead) {
  RawConnection c(port());
  const RawConnection::Reply refused =
      c.Exchange("GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Refuse: 1\r\n\r\n");
  EXPECT_EQ(refused.result_int(), 418);
  EXPECT_EQ(refused.body(), "not today");
  EXPECT_TRUE(refused.keep_alive());
  const RawConnection::Reply with_body = c.Exchange(
      "POST /one HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Refuse: 1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(with_body.result_int(), 418);
  EXPECT_FALSE(with_body.keep_alive());
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(handled_, 0);
}

// Every reply is told to the server's user once, before it goes out, with
// the route it matched (none when the server refused it before routing) and
// whether the gate refused it.
TEST_F(GateTest, EachReplyIsToldWithItsRouteAndWhetherTheGateRefusedIt) {
  RawConnection c(port());
  EXPECT_EQ(c.Exchange("GET /one HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 200);
  EXPECT_EQ(c.Exchange("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").result_int(), 404);
  EXPECT_EQ(c.Exchange("GET /two HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Refuse: 1\r\n\r\n").result_int(),
            418);
  EXPECT_EQ(c.Exchange("GET /two HTTP/1.1\r\nHost: evil.example\r\n\r\n").result_int(), 403);

  const std::lock_guard lock(replies_mu_);
  EXPECT_EQ(replies_,
            (std::vector<std::tuple<std::string, int, bool>>{
                {"/one", 200, false}, {"", 404, false}, {"/two", 418, true}, {"", 403, false}}));
}

}  // namespace
}  // namespace corbastrine::httpserver
