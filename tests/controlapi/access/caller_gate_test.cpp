#include "internal/controlapi/access/caller_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/httpserver/http_server.h"
#include "tests/httpserver/serving.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_connection.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::controlapi {
namespace {

using httpserver::Effect;
using httpserver::QuickHandler;
using httpserver::Request;
using httpserver::Response;
using Reply = test_support::RawConnection::Reply;
using test_support::RawConnection;
using ::testing::HasSubstr;

std::string Get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Post(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// The control server's gate in a real server, in front of a route that
// answers with what it received: "METHOD PATH QUERY\nBODY".
class CallerGateTest : public ::testing::Test {
 protected:
  void Start(AccessControl access) {
    std::vector<httpserver::Route> routes;
    routes.push_back({.path = "/echo",
                      .handler = QuickHandler{[this](const Request& r) {
                        ++handled_;
                        Response reply;
                        reply.body = r.method + " " + r.path + " " + r.query + "\n" + r.body;
                        return reply;
                      }},
                      .keeps_body = true});
    // A route that only reads, whatever the method.
    routes.push_back({.path = "/look",
                      .handler = QuickHandler{[](const Request&) { return Response{}; }},
                      .effect = Effect::kReadsOnly});
    serving_.emplace(
        httpserver::ServerOptions{.gate = std::make_shared<CallerGate>(std::move(access))},
        std::move(routes));
  }

  std::uint16_t port() const { return serving_->port(); }

  std::atomic<int> handled_ = 0;
  std::optional<test_support::Serving> serving_;
};

// A change is judged by the key it carries, else by the account behind its
// connection, which is looked up once per connection and only when a change
// needs it; a refusal is logged with that account and the path, never with
// what the request carried.
TEST_F(CallerGateTest, ChangesNeedTheKeyOrAnOperatorsAccountLookedUpOncePerConnection) {
  test_support::TempDir dir;
  const test_support::LogCapture log_capture(dir.File("log"));

  const std::string key(64, '7');
  std::atomic<int> lookups = 0;
  std::atomic<bool> operator_calls = false;
  Start(AccessControl{
      .control_key = key,
      .identify = [&](const platform::TCPConnection& c) -> std::optional<platform::PeerAccount> {
        ++lookups;
        // The ends given are those of the connection: loopback, the
        // server's port.
        if (c.server.port != port() || c.client.port == 0) return std::nullopt;
        if (operator_calls) return platform::PeerAccount{.name = "uid 0", .superuser = true};
        return platform::PeerAccount{.name = "uid 1000 (alice)"};
      }});
  const std::string change = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n";

  RawConnection stranger(port());
  EXPECT_EQ(stranger.Exchange(Get("/echo")).result_int(), 200);  // a read: nobody asked
  EXPECT_EQ(lookups, 0);
  const Reply refused = stranger.Exchange(change + "\r\n");
  EXPECT_EQ(refused.result_int(), 403);
  EXPECT_EQ(refused.body(), "forbidden");
  EXPECT_TRUE(refused.keep_alive());
  EXPECT_EQ(stranger.Exchange(change + "\r\n").result_int(), 403);
  EXPECT_EQ(stranger.Exchange(change + "Authorization: Bearer " + std::string(64, '8') + "\r\n\r\n")
                .result_int(),
            403);
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(handled_, 1);  // only the read ran
  const Reply with_key = stranger.Exchange(change + "Authorization: Bearer " + key + "\r\n\r\n");
  EXPECT_EQ(with_key.result_int(), 200);
  EXPECT_EQ(with_key.body(), "POST /echo \n");
  EXPECT_EQ(lookups, 1);

  // The key needs no lookup at all.
  RawConnection tool(port());
  EXPECT_EQ(tool.Exchange(change + "Authorization: Bearer " + key + "\r\n\r\n").result_int(), 200);
  EXPECT_EQ(lookups, 1);

  // A connection of the operator's own.
  operator_calls = true;
  RawConnection root(port());
  EXPECT_EQ(root.Exchange(change + "\r\n").result_int(), 200);
  EXPECT_EQ(lookups, 2);

  const std::string log = log_capture.Read();
  EXPECT_THAT(log, HasSubstr(" http: refused POST /echo from uid 1000 (alice): only the machine's "
                             "operator, or a request with the control key, may change the node\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(std::string(64, '8'))));
  EXPECT_THAT(log, ::testing::Not(HasSubstr(key)));
}

// When the account behind a connection cannot be found, reads are served and
// changes refused unless they carry the key; a post to a route that only
// reads is a read.
TEST_F(CallerGateTest, AnUnknownCallerMayReadAndChangeOnlyWithTheKey) {
  const std::string key(64, 'e');
  Start(AccessControl{.control_key = key, .identify = nullptr});
  RawConnection c(port());
  EXPECT_EQ(c.Exchange(Get("/echo")).result_int(), 200);
  EXPECT_EQ(c.Exchange(Post("/echo", "x")).result_int(), 403);
  RawConnection d(port());
  EXPECT_EQ(d.Exchange("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + key +
                       "\r\nContent-Length: 1\r\n\r\nx")
                .body(),
            "POST /echo \nx");
  EXPECT_EQ(handled_, 2);
  RawConnection e(port());
  EXPECT_EQ(e.Exchange(Post("/look", "x")).result_int(), 200);
}

// Refusals are logged six times a window; the count of the rest follows with
// the first request, of any kind, once the window has ended.
TEST_F(CallerGateTest, RefusalsHeldBackAreCountedOnceTheirWindowEnds) {
  test_support::TempDir dir;
  const test_support::LogCapture log_capture(dir.File("log"));
  constexpr auto kWindow = std::chrono::seconds(1);
  Start(AccessControl{.control_key = "", .identify = nullptr, .refusal_log_window = kWindow});
  RawConnection c(port());
  const std::string change = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  // The window opens with the first refusal, before its reply is here.
  const auto opened_before = std::chrono::steady_clock::now();
  ASSERT_EQ(c.Exchange(change).result_int(), 403);
  const auto opened_by = std::chrono::steady_clock::now();
  for (int i = 1; i < 9; ++i) ASSERT_EQ(c.Exchange(change).result_int(), 403);
  ASSERT_LT(std::chrono::steady_clock::now() - opened_before, kWindow)
      << "too slow to judge the window";
  EXPECT_THAT(log_capture.Read(), ::testing::Not(HasSubstr("more refusals")));

  // The rule itself is about time: the window has to pass.
  std::this_thread::sleep_until(opened_by + kWindow);
  EXPECT_EQ(c.Exchange(Get("/echo")).result_int(), 200);
  EXPECT_EQ(c.Exchange(Get("/echo")).result_int(), 200);
  const std::string log = log_capture.Read();
  std::size_t refusals = 0;
  for (std::size_t at = log.find("refused POST"); at != std::string::npos;
       at = log.find("refused POST", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 6u);
  EXPECT_THAT(log, HasSubstr(" http: 3 more refusals not logged\n"));
  EXPECT_EQ(log.find("more refusals"), log.rfind("more refusals"));  // once
}

httpserver::Route RouteTo(std::string path, Effect effect = Effect::kChanges) {
  return {.path = std::move(path),
          .handler = QuickHandler{[](const Request&) { return Response{}; }},
          .keeps_body = false,
          .effect = effect};
}

// The gate on its own, without a server: one connection's requests judged
// in turn, on a real loopback connection whose ends the lookup is given.
class CallerJudgeTest : public ::testing::Test {
 protected:
  CallerJudgeTest() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    client_.connect(acceptor_.local_endpoint());
    acceptor_.accept(server_end_);
  }

  // A connection of `gate`'s, as the server would make it on accept.
  std::unique_ptr<httpserver::Gate::Connection> Connect(CallerGate& gate) {
    return gate.OnConnect({.socket = server_end_, .blocking = pool_.get_executor()});
  }

  // What `caller` says of the request whose head is `request`, for `route`.
  std::optional<Response> Judge(httpserver::Gate::Connection& caller, const std::string& request,
                                const httpserver::Route& route) {
    namespace http = boost::beast::http;
    http::request_parser<http::empty_body> parser;
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(request), ec);
    EXPECT_TRUE(parser.is_header_done()) << request;
    const httpserver::RequestHead head = parser.release().base();
    auto judged = boost::asio::co_spawn(ioc_, caller.Admit(head, route), boost::asio::use_future);
    ioc_.restart();
    ioc_.run();
    return judged.get();
  }

  // Whose `caller` says the connection is.
  std::optional<httpserver::Owner> OwnerOf(httpserver::Gate::Connection& caller) {
    auto found = boost::asio::co_spawn(ioc_, caller.FindOwner(), boost::asio::use_future);
    ioc_.restart();
    ioc_.run();
    return found.get();
  }

  boost::asio::io_context ioc_;
  boost::asio::thread_pool pool_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket client_{ioc_};
  boost::asio::ip::tcp::socket server_end_{ioc_};
};

// A change needs the key, exactly once and under its own scheme, or an
// operator's account; a read, or any other method, needs nothing.
TEST_F(CallerJudgeTest, AChangeNeedsTheKeyOrAnOperatorsAccount) {
  const std::string key(64, 'a');
  const platform::PeerAccount stranger{.name = "uid 1000 (alice)"};
  const platform::PeerAccount member{.name = "uid 1001 (bob)", .in_own_group = true};
  const httpserver::Route changes = RouteTo("/config");
  const httpserver::Route reads = RouteTo("/status", Effect::kReadsOnly);
  struct Case {
    std::string name;
    std::string request;
    std::optional<platform::PeerAccount> account;  // what the lookup finds
    const httpserver::Route* route;
    bool allowed;
  };
  const std::string post = "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Case cases[] = {
      {"no key, unknown account", post + "\r\n", std::nullopt, &changes, false},
      {"no key, a stranger", post + "\r\n", stranger, &changes, false},
      {"no key, a member of the agent's group", post + "\r\n", member, &changes, true},
      {"the key", post + "Authorization: Bearer " + key + "\r\n\r\n", std::nullopt, &changes, true},
      {"the key, any case", post + "Authorization: bearer " + std::string(64, 'A') + "\r\n\r\n",
       std::nullopt, &changes, true},
      {"another key", post + "Authorization: Bearer " + std::string(63, 'a') + "b\r\n\r\n",
       std::nullopt, &changes, false},
      {"the key and more", post + "Authorization: Bearer " + key + "a\r\n\r\n", std::nullopt,
       &changes, false},
      {"the key under another scheme", post + "Authorization: Basic " + key + "\r\n\r\n",
       std::nullopt, &changes, false},
      {"two Authorization fields",
       post + "Authorization: Bearer " + key + "\r\nAuthorization: Bearer " + key + "\r\n\r\n",
       std::nullopt, &changes, false},
      {"post in another spelling", "post /config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", stranger,
       &changes, false},
      {"another method changes nothing", "PUT /config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       stranger, &changes, true},
      {"a post to a route that only reads", post + "\r\n", stranger, &reads, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    CallerGate gate(
        AccessControl{.control_key = key, .identify = [&](const platform::TCPConnection&) {
                        ++lookups;
                        return c.account;
                      }});
    const auto caller = Connect(gate);
    const std::optional<Response> refusal = Judge(*caller, c.request, *c.route);
    EXPECT_EQ(!refusal.has_value(), c.allowed);
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
      EXPECT_EQ(refusal->body, "forbidden");
    }
    EXPECT_LE(lookups, 1);
  }
}

// A change a browser sends needs the run's page key, whoever sends it and
// whatever else it carries; the account rule then still holds. A browser's
// read, and a tool's change, need no page key.
TEST_F(CallerJudgeTest, AChangeFromABrowserNeedsThePageKey) {
  const std::string control_key(64, 'a');
  const std::string page_key(64, 'c');
  const platform::PeerAccount stranger{.name = "uid 1000 (alice)"};
  const platform::PeerAccount member{.name = "uid 1001 (bob)", .in_own_group = true};
  const httpserver::Route changes = RouteTo("/stop");
  const httpserver::Route reads = RouteTo("/status", Effect::kReadsOnly);
  const std::string post = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string browser =
      post + "Origin: http://127.0.0.1:18181\r\nSec-Fetch-Site: same-origin\r\n";
  enum class Verdict { kTaken, kNotThePage, kNotTheOperator };
  const struct {
    std::string name;
    std::string request;
    platform::PeerAccount account;
    const httpserver::Route* route;
    Verdict verdict;
  } cases[] = {
      {"a tool, the operator", post + "\r\n", member, &changes, Verdict::kTaken},
      {"a browser, the operator", browser + "\r\n", member, &changes, Verdict::kNotThePage},
      {"a browser with the control key",
       browser + "Authorization: Bearer " + control_key + "\r\n\r\n", member, &changes,
       Verdict::kNotThePage},
      {"Fetch Metadata alone", post + "Sec-Fetch-Site: none\r\n\r\n", member, &changes,
       Verdict::kNotThePage},
      {"the page key", browser + "Corbastrine-Page-Key: " + page_key + "\r\n\r\n", member, &changes,
       Verdict::kTaken},
      {"another key", browser + "Corbastrine-Page-Key: " + std::string(63, 'c') + "d\r\n\r\n",
       member, &changes, Verdict::kNotThePage},
      {"the page key twice",
       browser + "Corbastrine-Page-Key: " + page_key + "\r\nCorbastrine-Page-Key: " + page_key +
           "\r\n\r\n",
       member, &changes, Verdict::kNotThePage},
      {"the page key, a stranger", browser + "Corbastrine-Page-Key: " + page_key + "\r\n\r\n",
       stranger, &changes, Verdict::kNotTheOperator},
      {"a browser's read", browser + "\r\n", stranger, &reads, Verdict::kTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallerGate gate(AccessControl{.control_key = control_key,
                                  .identify =
                                      [&](const platform::TCPConnection&) {
                                        return std::optional<platform::PeerAccount>(c.account);
                                      },
                                  .page_key = page_key});
    const auto caller = Connect(gate);
    const std::optional<Response> refusal = Judge(*caller, c.request, *c.route);
    EXPECT_EQ(!refusal.has_value(), c.verdict == Verdict::kTaken);
    if (!refusal) continue;
    EXPECT_EQ(refusal->status, 403);
    if (c.verdict == Verdict::kNotThePage) {
      EXPECT_THAT(refusal->body, HasSubstr("use the command line instead: corbastrine-ctl"));
    } else {
      EXPECT_EQ(refusal->body, "forbidden");
    }
  }
  // Without a page key, no browser's change is taken.
  CallerGate keyless(
      AccessControl{.control_key = control_key, .identify = [&](const platform::TCPConnection&) {
                      return std::optional<platform::PeerAccount>(member);
                    }});
  const auto caller = Connect(keyless);
  EXPECT_TRUE(Judge(*caller, browser + "Corbastrine-Page-Key: \r\n\r\n", changes).has_value());
}

// The account is looked up once per connection, only when a change without
// the key needs it, and a new connection looks again.
TEST_F(CallerJudgeTest, TheAccountIsLookedUpOncePerConnectionAndOnlyWhenNeeded) {
  const std::string key(64, 'b');
  std::atomic<int> lookups = 0;
  std::optional<platform::TCPConnection> seen;
  CallerGate gate(AccessControl{
      .control_key = key,
      .identify = [&](const platform::TCPConnection& c) -> std::optional<platform::PeerAccount> {
        ++lookups;
        seen = c;
        return platform::PeerAccount{.name = "uid 1000 (alice)"};
      }});
  const httpserver::Route changes = RouteTo("/stop");
  const std::string post = "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const auto caller = Connect(gate);
  EXPECT_FALSE(Judge(*caller, "GET /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", changes));
  EXPECT_FALSE(Judge(*caller, post + "Authorization: Bearer " + key + "\r\n\r\n", changes));
  EXPECT_EQ(lookups, 0);
  EXPECT_TRUE(Judge(*caller, post + "\r\n", changes));
  EXPECT_TRUE(Judge(*caller, post + "\r\n", changes));
  EXPECT_EQ(lookups, 1);
  // The ends given are the connection's: the server's end first.
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->server.port, acceptor_.local_endpoint().port());
  EXPECT_EQ(seen->client.port, client_.local_endpoint().port());

  const auto another = Connect(gate);
  EXPECT_TRUE(Judge(*another, post + "\r\n", changes));
  EXPECT_EQ(lookups, 2);
}

// A lookup that throws finds nobody: only the key lets a change in.
TEST_F(CallerJudgeTest, ALookupThatThrowsFindsNobody) {
  CallerGate gate(AccessControl{
      .control_key = "",
      .identify = [](const platform::TCPConnection&) -> std::optional<platform::PeerAccount> {
        throw std::runtime_error("no table");
      }});
  const auto caller = Connect(gate);
  const std::optional<Response> refusal =
      Judge(*caller, "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", RouteTo("/stop"));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 403);
}

// An owner is an account's number, whatever name was found for it; the
// connections of no known account are one anonymous owner; and once a
// request let on carried the key, the connection is the key's, favoured,
// which the gate says once (Vouched) and then whenever asked.
TEST_F(CallerJudgeTest, OwnersAreAccountNumbersAndTheKeyMakesTheOperator) {
  const std::string key(64, 'c');
  std::vector<std::optional<platform::PeerAccount>> found = {
      platform::PeerAccount{.id = "uid 1000", .name = "uid 1000 (alice)"},
      platform::PeerAccount{.id = "uid 1000", .name = "uid 1000"},  // the name lookup failed
      platform::PeerAccount{.id = "uid 1001", .name = "uid 1001 (alice)"}, std::nullopt,
      std::nullopt};
  std::size_t next = 0;
  CallerGate gate(
      AccessControl{.control_key = key,
                    .identify = [&](const platform::TCPConnection&) { return found.at(next++); }});
  std::vector<httpserver::Owner> owners;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto caller = Connect(gate);
    const std::optional<httpserver::Owner> owner = OwnerOf(*caller);
    ASSERT_TRUE(owner);
    EXPECT_FALSE(owner->favoured);
    owners.push_back(*owner);
  }
  EXPECT_EQ(owners[0], owners[1]);
  EXPECT_NE(owners[0].id, owners[2].id);
  EXPECT_FALSE(owners[0].anonymous);
  EXPECT_EQ(owners[3], owners[4]);
  EXPECT_TRUE(owners[3].anonymous);
  EXPECT_NE(owners[3].id, owners[0].id);

  // The key, on a read or a change, of a connection of no known account.
  const httpserver::Route reads = RouteTo("/status", Effect::kReadsOnly);
  const std::string get = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  found = {std::nullopt};
  next = 0;
  const auto caller = Connect(gate);
  EXPECT_FALSE(
      Judge(*caller, get + "Authorization: Bearer " + std::string(64, 'd') + "\r\n\r\n", reads));
  EXPECT_FALSE(caller->Vouched());  // another key shows nothing
  EXPECT_FALSE(Judge(*caller, get + "Authorization: Bearer " + key + "\r\n\r\n", reads));
  const std::optional<httpserver::Owner> vouched = caller->Vouched();
  ASSERT_TRUE(vouched);
  EXPECT_TRUE(vouched->favoured);
  EXPECT_FALSE(caller->Vouched());  // said once
  EXPECT_EQ(OwnerOf(*caller), vouched);
  EXPECT_EQ(next, 0u);  // nobody was looked up for it

  // A refused change shows nothing, whatever it carries.
  found = {platform::PeerAccount{.id = "uid 1000", .name = "uid 1000"}};
  next = 0;
  const auto refused = Connect(gate);
  EXPECT_TRUE(Judge(*refused, "POST /stop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", RouteTo("/stop")));
  EXPECT_FALSE(refused->Vouched());
}

}  // namespace
}  // namespace corbastrine::controlapi
