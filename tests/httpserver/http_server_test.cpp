#include "internal/httpserver/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/httpserver/replies.h"
#include "internal/logging/logger.h"
#include "internal/platform/files/files.h"
#include "tests/support/latch.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_connection.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::httpserver {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Reply = test_support::RawConnection::Reply;
using test_support::RawConnection;
using ::testing::HasSubstr;

std::string Get(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extra_headers) + "\r\n";
}

std::string Post(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", zero-padded.
bool IsHTTPDate(std::string_view text) {
  const std::string date(text);
  std::tm parts{};
  std::istringstream in(date);
  in >> std::get_time(&parts, "%a, %d %b %Y %H:%M:%S GMT");
  return !in.fail() && in.peek() == std::char_traits<char>::eof() && date.size() == 29;
}

// Answers with what it received: "METHOD PATH QUERY\nBODY".
Response Echo(const Request& r) {
  Response reply;
  reply.SetHeader("Content-Type", "text/plain");
  reply.body = r.method + " " + r.path + " " + r.query + "\n" + r.body;
  return reply;
}

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    routes_.push_back({.path = "/echo",
                       .handler = QuickHandler{[this](const Request& r) {
                         ++handled_;
                         return Echo(r);
                       }},
                       .keeps_body = true});
    routes_.push_back({.path = "/throw", .handler = QuickHandler{[](const Request&) -> Response {
                                           throw std::runtime_error("x");
                                         }}});
  }

  void Start(ServerOptions options = {}) {
    options.address = "127.0.0.1";
    options.port = 0;
    server_ = std::make_unique<HTTPServer>(options, routes_);
    ASSERT_TRUE(server_->Listen());
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }

  void TearDown() override {
    if (!server_) return;
    server_->Shutdown();
    const base::Status served = serving_.get();
    EXPECT_TRUE(served.has_value()) << served.error().message;
  }

  std::uint16_t port() const { return server_->Port(); }

  std::vector<Route> routes_;
  std::atomic<int> handled_ = 0;
  std::unique_ptr<HTTPServer> server_;
  std::future<base::Status> serving_;
};

TEST_F(HTTPServerTest, KeepAliveServesRequestsInTurnOnOneConnection) {
  Start();
  RawConnection c(port());
  const Reply first = c.Exchange(Get("/echo?n=1"));
  const Reply second = c.Exchange(Post("/echo", "hello"));

  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), "GET /echo n=1\n");
  EXPECT_EQ(first.version(), 11);
  EXPECT_TRUE(first.keep_alive());
  EXPECT_EQ(first[http::field::content_type], "text/plain");
  EXPECT_EQ(first[http::field::content_length], "14");
  EXPECT_TRUE(IsHTTPDate(first[http::field::date])) << first[http::field::date];
  EXPECT_EQ(second.body(), "POST /echo \nhello");
}

TEST_F(HTTPServerTest, HTTP10IsAnsweredIn10AndClosedUnlessKeptAlive) {
  Start();
  {
    SCOPED_TRACE("no Host, no keep-alive");
    RawConnection c(port());
    const Reply reply = c.Exchange("GET /echo HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.version(), 10);
    EXPECT_EQ(reply.body(), "GET /echo \n");
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    SCOPED_TRACE("keep-alive");
    RawConnection c(port());
    const Reply first = c.Exchange("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(first.version(), 10);
    EXPECT_THAT(std::string(first[http::field::connection]), HasSubstr("keep-alive"));
    EXPECT_EQ(c.Exchange("GET /echo?again HTTP/1.0\r\n\r\n").body(), "GET /echo again\n");
    EXPECT_TRUE(c.ClosedByServer());
  }
}

TEST_F(HTTPServerTest, ConnectionCloseIsHonoured) {
  Start();
  RawConnection c(port());
  const Reply reply = c.Exchange(Get("/echo", "Connection: close\r\n"));
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_FALSE(reply.keep_alive());
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(HTTPServerTest, ChunkedBodyReachesTheHandler) {
  Start();
  RawConnection c(port());
  const Reply reply = c.Exchange(
      "POST /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nTrailer: x\r\n\r\n");
  EXPECT_EQ(reply.body(), "POST /echo \nhello, world");
  // The connection is still in step after the chunked body.
  EXPECT_EQ(c.Exchange(Get("/echo")).result_int(), 200);
}

TEST_F(HTTPServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  Start();
  RawConnection c(port());
  ASSERT_TRUE(
      c.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n"
             "Expect: 100-continue\r\n\r\n"));
  const Reply interim = c.Read();
  EXPECT_EQ(interim.result_int(), 100);
  EXPECT_EQ(interim.version(), 11);
  ASSERT_TRUE(c.Send("body"));
  const Reply reply = c.Read();
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_EQ(reply.body(), "POST /echo \nbody");
}

TEST_F(HTTPServerTest, HeadersOverTheLimitGet431AndTheConnectionClosed) {
  Start({.header_limit = 1024});
  RawConnection c(port());
  const Reply reply = c.Exchange(Get("/echo", "X-Big: " + std::string(2000, 'a') + "\r\n"));
  EXPECT_EQ(reply.result_int(), 431);
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(handled_, 0);
}

TEST_F(HTTPServerTest, MalformedRequestGets400AndTheConnectionClosed) {
  Start();
  for (const char* request :
       {"NOT AN HTTP REQUEST\r\n\r\n", "GET /echo HTTP/1.1\r\nBad Header\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    SCOPED_TRACE(request);
    RawConnection c(port());
    EXPECT_EQ(c.Exchange(request).result_int(), 400);
    EXPECT_TRUE(c.ClosedByServer());
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(HTTPServerTest, BodyIsCutAtTheLimitAndTheConnectionThenClosed) {
  Start({.body_limit = 10});
  struct Case {
    const char* name;
    std::string request;
    std::string kept;
    bool kept_alive;
  };
  const Case cases[] = {
      {"exactly the limit", Post("/echo", "0123456789"), "0123456789", true},
      {"longer", Post("/echo", "0123456789abcdefghij"), "0123456789", false},
      {"chunked, exactly the limit",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\n012345\r\n4\r\n6789\r\n0\r\n\r\n",
       "0123456789", true},
      {"chunked, longer",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "6\r\n012345\r\n6\r\n6789ab\r\n0\r\n\r\n",
       "0123456789", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(port());
    const Reply reply = conn.Exchange(c.request);
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), "POST /echo \n" + c.kept);
    EXPECT_EQ(reply.keep_alive(), c.kept_alive);
    if (c.kept_alive) {
      EXPECT_EQ(conn.Exchange(Get("/echo")).result_int(), 200);
    } else {
      EXPECT_TRUE(conn.ClosedByServer());
    }
  }
}

TEST_F(HTTPServerTest, TargetsAreRoutedRedirectedOrRefused) {
  Start();
  struct Case {
    std::string request;
    int status;
    std::string location;  // "" for none
    std::string content_type;
    std::string body;
  };
  const Case cases[] = {
      {Get("//echo?a=1"), 301, "/echo?a=1", "text/html; charset=utf-8",
       "<a href=\"/echo?a=1\">Moved Permanently</a>.\n\n"},
      {Get("/x/../echo"), 301, "/echo", "text/html; charset=utf-8",
       "<a href=\"/echo\">Moved Permanently</a>.\n\n"},
      {Get("/a&b%20c/./?q=<"), 301, "/a&b%20c/?q=<", "text/html; charset=utf-8",
       "<a href=\"/a&amp;b%20c/?q=&lt;\">Moved Permanently</a>.\n\n"},
      {Post("//echo", "x"), 301, "/echo", "", ""},
      {Get("/echo/"), 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
      {Get("/"), 404, "", "text/plain; charset=utf-8", "404 page not found\n"},
      {Get("/ec%68o?x"), 200, "", "text/plain", "GET /echo x\n"},
      {Get("http://127.0.0.1:1/echo?q"), 200, "", "text/plain", "GET /echo q\n"},
      {Get("/bad%zz"), 400, "", "text/plain; charset=utf-8", "400 Bad Request\n"},
      {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "", "text/plain; charset=utf-8",
       "400 Bad Request\n"},
      {Get("/throw"), 500, "", "text/plain; charset=utf-8", "500 Internal Server Error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    RawConnection conn(port());
    const Reply reply = conn.Exchange(c.request);
    EXPECT_EQ(reply.result_int(), c.status);
    EXPECT_EQ(reply[http::field::location], c.location);
    EXPECT_EQ(reply[http::field::content_type], c.content_type);
    EXPECT_EQ(reply.body(), c.body);
    EXPECT_EQ(reply["X-Content-Type-Options"], c.status == 404 ? "nosniff" : "");
  }
}

TEST_F(HTTPServerTest, RequestsAreRefusedOnTheirHeadBeforeAnyBodyIsRead) {
  Start();
  {
    SCOPED_TRACE("refused with a body to come");
    RawConnection c(port());
    ASSERT_TRUE(
        c.Send("POST /echo HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1000000\r\n"
               "Expect: 100-continue\r\n\r\n"));
    const Reply reply = c.Read();  // the refusal in place of 100 Continue
    EXPECT_EQ(reply.result_int(), 403);
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    SCOPED_TRACE("refused without a body");
    RawConnection c(port());
    EXPECT_EQ(c.Exchange(Get("/nowhere")).result_int(), 404);
    EXPECT_EQ(c.Exchange(Get("/echo")).result_int(), 200);  // the connection goes on
  }
  EXPECT_EQ(handled_, 1);
}

TEST_F(HTTPServerTest, OnlyRoutesThatKeepBodiesSeeThem) {
  routes_.push_back({.path = "/nobody", .handler = QuickHandler{Echo}});
  Start({.body_limit = 10});
  RawConnection c(port());
  EXPECT_EQ(c.Exchange(Post("/nobody", "dropped")).body(), "POST /nobody \n");
  EXPECT_EQ(c.Exchange("POST /nobody HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                       "\r\n5\r\nhello\r\n0\r\n\r\n")
                .body(),
            "POST /nobody \n");
  EXPECT_EQ(c.Exchange(Post("/echo", "kept")).body(), "POST /echo \nkept");
  // A dropped body past the limit ends the connection as a kept one does.
  const Reply over = c.Exchange(Post("/nobody", "0123456789abc"));
  EXPECT_EQ(over.result_int(), 200);
  EXPECT_FALSE(over.keep_alive());
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(HTTPServerTest, ChunkLinesAndTrailersAreHeldToTheHeaderLimit) {
  Start({.header_limit = 1024});
  const std::string within(900, 'a');
  const std::string over(2000, 'a');
  std::string many_trailers;
  for (int i = 0; i < 300; ++i) many_trailers += "X-T: a\r\n";
  const std::pair<std::string, int> cases[] = {
      {"5;x=" + within + "\r\nhello\r\n0\r\n\r\n", 200},
      {"5\r\nhello\r\n0\r\nX-T: " + within + "\r\n\r\n", 200},
      {"5;x=" + over + "\r\nhello\r\n0\r\n\r\n", 400},
      {"5\r\nhello\r\n0;x=" + over + "\r\n\r\n", 400},
      {"5\r\nhello\r\n0\r\nX-T: " + over + "\r\n\r\n", 400},
      {"5\r\nhello\r\n0\r\n" + many_trailers + "\r\n", 400},
  };
  for (const auto& [body, status] : cases) {
    SCOPED_TRACE(body.substr(0, 20));
    RawConnection c(port());
    const Reply reply = c.Exchange(
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body);
    EXPECT_EQ(reply.result_int(), status);
    if (status == 200) {
      EXPECT_EQ(reply.body(), "POST /echo \nhello");
    } else {
      EXPECT_TRUE(c.ClosedByServer());
    }
  }
}

TEST_F(HTTPServerTest, RequestsBeyondTheMemoryBudgetGet503) {
  test_support::Latch entered(1);
  test_support::Latch release(1);
  routes_.push_back({.path = "/hold",
                     .handler = SlowHandler{[&](const Request&) {
                       entered.CountDown();
                       release.Wait();
                       // A reply within the allowance: the budget is all
                       // back once the client has it.
                       return Response{};
                     }},
                     .keeps_body = true});
  routes_.push_back({.path = "/nobody", .handler = QuickHandler{Echo}});
  // Keeps bodies and answers small, so that only the request draws on the
  // budget.
  routes_.push_back({.path = "/keep",
                     .handler = QuickHandler{[](const Request&) { return Response{}; }},
                     .keeps_body = true});
  Start({.memory_budget = 16 * 1024});
  const std::string big_header = "X-Big: " + std::string(20 * 1024, 'a') + "\r\n";
  const std::pair<std::string, int> alone[] = {
      {Get("/echo", "X-Big: " + std::string(4000, 'a') + "\r\n"), 200},  // past the allowance
      {Get("/echo", big_header), 503},
      {Post("/echo", std::string(10 * 1024, 'b')), 200},
      {Post("/echo", std::string(20 * 1024, 'b')), 503},
      {Post("/nobody", std::string(100 * 1024, 'b')), 200},  // dropped bodies cost nothing
  };
  for (const auto& [request, status] : alone) {
    SCOPED_TRACE(request.substr(0, 40));
    RawConnection c(port());
    EXPECT_EQ(c.Exchange(request).result_int(), status);
  }

  // The budget is shared: while one request holds most of it, another that
  // would need the rest is refused, and served once the first is done.
  RawConnection holder(port());
  ASSERT_TRUE(holder.Send(Post("/hold", std::string(12 * 1024, 'b'))));
  entered.Wait();
  const std::string eight_k = Post("/keep", std::string(8 * 1024, 'c'));
  EXPECT_EQ(RawConnection(port()).Exchange(eight_k).result_int(), 503);
  release.CountDown();
  EXPECT_EQ(holder.Read().result_int(), 200);
  EXPECT_EQ(RawConnection(port()).Exchange(eight_k).result_int(), 200);
}

TEST_F(HTTPServerTest, ARequestThatStallsMidwayIsClosedWhileIdleConnectionsStay) {
  constexpr auto kStallLimit = std::chrono::milliseconds(1000);
  Start({.stall_limit = kStallLimit});
  RawConnection idle(port());
  RawConnection half_head(port());
  ASSERT_TRUE(half_head.Send("GET /echo HTTP/1.1\r\nHo"));
  RawConnection half_body(port());
  ASSERT_TRUE(
      half_body.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc"));

  // A slow sender that never pauses for the whole limit is served, however
  // long its request takes in all.
  RawConnection slow(port());
  const std::string request = Post("/echo", "0123456789");
  for (std::size_t i = 0; i < request.size(); i += request.size() / 15 + 1) {
    ASSERT_TRUE(slow.Send(request.substr(i, request.size() / 15 + 1)));
    std::this_thread::sleep_for(kStallLimit / 10);  // the pace of the slow sender
  }
  EXPECT_EQ(slow.Read().body(), "POST /echo \n0123456789");

  // The stalled ones were closed without an answer...
  EXPECT_TRUE(half_head.ClosedByServer());
  EXPECT_TRUE(half_body.ClosedByServer());
  // ...while the idle one, silent far longer than the limit, still serves.
  EXPECT_EQ(idle.Exchange(Get("/echo")).result_int(), 200);
  EXPECT_EQ(handled_, 2);
}

// A head or body that never pauses for the stall limit is still closed when
// it crawls: the head must be whole within its time limit, the body keep to
// the floor rate once its grace period is over.
TEST_F(HTTPServerTest, RequestsThatCrawlAreClosedThoughTheyNeverPause) {
  constexpr auto kPace = std::chrono::milliseconds(50);
  Start({.stall_limit = std::chrono::milliseconds(2000),
         .head_time_limit = std::chrono::milliseconds(500),
         .min_rate = 1024,
         .rate_grace = std::chrono::milliseconds(500)});
  const std::pair<std::string, std::string> cases[] = {
      {"a head", "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "},
      {"a body", "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"},
  };
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    RawConnection c(port());
    ASSERT_TRUE(c.Send(start));
    // 20 bytes a second, for at most 200 times the time it should take.
    int sent = 0;
    for (; sent < 2000 && !c.Answered(); ++sent) {
      if (!c.Send("a")) break;
      std::this_thread::sleep_for(kPace);  // the pace of the slow sender
    }
    EXPECT_LT(sent, 2000) << "still open";
    EXPECT_TRUE(c.ClosedByServer());  // without an answer
  }
  EXPECT_EQ(handled_, 0);
}

// A reply waiting to be written holds its bytes on the budget that requests
// draw on: while a client that does not read holds most of it, a reply that
// would not fit gets 503 in its place, and is not even built when the
// route's last reply was as large; once the unread reply has made no
// progress for the stall limit it is given up, and the budget is free again.
TEST_F(HTTPServerTest, RepliesWaitingToBeWrittenDrawOnTheBudget) {
  // Far more than the system's socket buffers take.
  constexpr std::size_t kLarge = 12 << 20;
  std::atomic<int> built = 0;
  routes_.push_back({.path = "/large", .handler = QuickHandler{[&](const Request&) {
                                         Response reply;
                                         reply.body.assign(kLarge, 'x');
                                         ++built;
                                         return reply;
                                       }}});
  Start({.memory_budget = 16 << 20, .stall_limit = std::chrono::milliseconds(2000)});
  const std::string get_large = Get("/large");
  RawConnection holder;
  holder.LimitReceiveBuffer(4096);
  ASSERT_TRUE(holder.Connect(port()));
  ASSERT_TRUE(holder.Send(get_large));
  // Its reply is going out (and holds the budget) before any other is asked
  // for; what the headers take of it hardly counts as reading.
  const auto head = holder.TryRead(/*to_head=*/true);
  ASSERT_TRUE(head);
  ASSERT_EQ(head->result_int(), 200);

  // Every other large reply is refused until the holder's is given up.
  int refused = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    RawConnection other(port());
    const Reply reply = other.Exchange(get_large);
    if (reply.result_int() == 200) {
      EXPECT_EQ(reply.body().size(), kLarge);
      break;
    }
    ASSERT_EQ(reply.result_int(), 503);
    EXPECT_FALSE(reply.keep_alive());
    EXPECT_TRUE(other.ClosedByServer());
    ++refused;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the unread reply was never given up";
  }
  EXPECT_GT(refused, 1);
  // Built for the holder and the last one; another at most, when it was
  // asked for before the holder's was known to be large.
  EXPECT_LE(built, 3);
  // The holder gets what the system had taken of its reply, then the end.
  const std::optional<std::size_t> cut = holder.DropToEnd();
  ASSERT_TRUE(cut);
  EXPECT_LT(*cut, kLarge);
}

// A reply the budget turns into 503 as it is written (the route's first,
// so nothing foretold its size) is told to the server's user as the 503 the
// client got, not as the handler's 200.
TEST_F(HTTPServerTest, RepliesAreToldAsTheClientGotThem) {
  routes_.push_back({.path = "/large", .handler = QuickHandler{[](const Request&) {
                                         Response reply;
                                         reply.body.assign(256 * 1024, 'x');
                                         return reply;
                                       }}});
  std::mutex mu;
  std::vector<int> told;
  Start({.memory_budget = 64 * 1024, .on_reply = [&](const ReplySeen& seen) {
           const std::lock_guard lock(mu);
           told.push_back(seen.status);
         }});
  std::vector<int> got;
  for (const std::string_view target : {"/echo", "/large", "/nothing"}) {
    got.push_back(RawConnection(port()).Exchange(Get(target)).result_int());
  }
  EXPECT_EQ(got, (std::vector<int>{200, 503, 404}));
  // Told as each reply begins to go, so before the client has it.
  const std::lock_guard lock(mu);
  EXPECT_EQ(told, got);
}

// At the cap, a new connection evicts the one idle the longest: one that
// never sent a byte, in the order they came, or one kept alive between
// requests. A connection in the middle of a request is never evicted, and
// when all are, the newcomer is closed unanswered.
TEST_F(HTTPServerTest, ConnectionsBeyondTheCapEvictTheLongestIdle) {
  std::mutex mu;
  std::condition_variable arrived;
  std::vector<Responder> waiting;
  routes_.push_back(
      {.path = "/wait", .handler = DeferredHandler{[&](const Request&, Responder reply) {
                          {
                            const std::lock_guard lock(mu);
                            waiting.push_back(std::move(reply));
                          }
                          arrived.notify_all();
                        }}});
  // A request that is being served: it waits until answered below.
  const auto begin_waiting = [&](RawConnection& c) {
    std::unique_lock lock(mu);
    const std::size_t before = waiting.size();
    lock.unlock();
    ASSERT_TRUE(c.Send(Get("/wait")));
    lock.lock();
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return waiting.size() > before; }));
  };
  // Whether a request on `c` is answered (false when its connection was
  // closed).
  const auto answers = [](RawConnection& c) {
    if (!c.Send(Get("/echo"))) return false;
    const auto reply = c.TryRead();
    return reply && reply->result_int() == 200;
  };
  Start({.max_connections = 3});

  RawConnection silent1(port());
  RawConnection silent2(port());
  RawConnection busy(port());
  begin_waiting(busy);
  RawConnection first(port());
  EXPECT_TRUE(silent1.ClosedByServer());
  RawConnection second(port());
  EXPECT_TRUE(silent2.ClosedByServer());

  begin_waiting(first);
  begin_waiting(second);
  RawConnection turned_away(port());
  EXPECT_TRUE(turned_away.ClosedByServer());

  std::vector<Responder> replies;
  {
    const std::lock_guard lock(mu);
    replies.swap(waiting);
  }
  for (Responder& reply : replies) reply(Response{});
  for (RawConnection* c : {&busy, &first, &second}) EXPECT_EQ(c->Read().result_int(), 200);

  // All three are now kept alive between requests: a newcomer is served in
  // place of one of them (turned away only while the server has not yet
  // seen them go idle), and the other two still are.
  bool served = false;
  for (int tries = 0; !served && tries < 1000; ++tries) {
    RawConnection newcomer(port());
    served = answers(newcomer);
  }
  EXPECT_TRUE(served);
  int still_served = 0;
  for (RawConnection* c : {&busy, &first, &second}) still_served += answers(*c) ? 1 : 0;
  EXPECT_EQ(still_served, 2);
}

TEST_F(HTTPServerTest, HeadGetsTheHeadersOfGetWithoutTheBody) {
  Start();
  RawConnection c(port());
  const Reply get = c.Exchange(Get("/echo"));
  ASSERT_TRUE(c.Send("HEAD /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const Reply head = c.Read(/*to_head=*/true);
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], std::to_string(std::string("HEAD /echo \n").size()));
  EXPECT_EQ(get[http::field::content_length], std::to_string(get.body().size()));
  // Had a body followed the header, it would stand in front of this reply.
  EXPECT_EQ(c.Exchange(Get("/echo?after")).body(), "GET /echo after\n");
}

TEST_F(HTTPServerTest, ForeignHostOrOriginIsRefusedBeforeAnyHandlerRuns) {
  Start();
  const std::pair<std::string, int> cases[] = {
      {"GET /echo HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"GET /echo HTTP/1.1\r\nHost: evil.example:18181\r\n\r\n", 403},
      {Get("/echo", "Origin: http://evil.example\r\n"), 403},
      {Get("/echo", "Origin: null\r\n"), 403},
      {Get("/nowhere", "Origin: http://evil.example\r\n"), 403},
      {"GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 403},
      // /echo may change something: a page on another port of this machine
      // may not use it, the server's own origin may.
      {Get("/echo", "Origin: http://127.0.0.1:" + std::to_string(port() == 1 ? 2 : 1) + "\r\n"),
       403},
      {"GET /echo HTTP/1.1\r\nHost: localhost\r\nOrigin: http://127.0.0.1:" +
           std::to_string(port()) + "\r\n\r\n",
       200},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    RawConnection c(port());
    const Reply reply = c.Exchange(request);
    EXPECT_EQ(reply.result_int(), status);
    if (status == 403) {
      EXPECT_EQ(reply.body(), "forbidden");
      EXPECT_EQ(reply[http::field::content_type], "text/plain; charset=utf-8");
    }
  }
  EXPECT_EQ(handled_, 1);
}

// What the server's user tells browsers goes with every reply to a request
// a browser sent, a refusal's too, and with no reply to a tool; a refusal of
// a web page's request is logged with what the page sent, shown safely.
TEST_F(HTTPServerTest, BrowsersRepliesCarryTheBrowserHeadersAndRefusalsAreLogged) {
  const test_support::TempDir dir;
  const test_support::LogCapture log(dir.File("log"));
  Start({.browser_headers = {{"Clear-Site-Data", "\"storage\""}}});
  const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port()) + "\r\n";
  const struct {
    std::string request;
    int status;
    bool from_browser;
  } cases[] = {
      {Get("/echo"), 200, false},
      {Get("/echo", own), 200, true},
      {Get("/echo", "Sec-Fetch-Dest: serviceworker\r\n"), 200, true},
      {Get("/nowhere", "Sec-Fetch-Site: same-origin\r\n"), 404, true},
      {Get("/echo", "Sec-Fetch-Site: cross-site\r\nOrigin: http://evil.example\xff\r\n"), 403,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = RawConnection(port()).Exchange(c.request);
    EXPECT_EQ(reply.result_int(), c.status);
    EXPECT_EQ(reply["Clear-Site-Data"], c.from_browser ? "\"storage\"" : "");
  }
  EXPECT_THAT(log.Read(), HasSubstr("http: refused GET /echo: sent from a web page of another "
                                    "site or origin, not by a local tool or this server's own "
                                    "page (Host: 127.0.0.1, Origin: http://evil.example\\xff, "
                                    "Sec-Fetch-Site: cross-site)"));
}

TEST_F(HTTPServerTest, BlockedSlowHandlersDoNotHoldUpQuickOnes) {
  test_support::Latch entered(2);
  test_support::Latch release(1);
  routes_.push_back({.path = "/slow", .handler = SlowHandler{[&](const Request&) {
                                        entered.CountDown();
                                        release.Wait();
                                        return Response{};
                                      }}});
  Start();
  // Both slow threads are taken by handlers that wait.
  RawConnection slow1(port()), slow2(port());
  ASSERT_TRUE(slow1.Send(Get("/slow")));
  ASSERT_TRUE(slow2.Send(Get("/slow")));
  entered.Wait();

  RawConnection quick(port());
  EXPECT_EQ(quick.Exchange(Get("/echo")).result_int(), 200);

  release.CountDown();
  EXPECT_EQ(slow1.Read().result_int(), 200);
  EXPECT_EQ(slow2.Read().result_int(), 200);
}

TEST_F(HTTPServerTest, DeferredHandlersAnswerLaterFromAnyThreadAndHoldNoThreadMeanwhile) {
  // More requests wait than there are slow threads.
  constexpr int kWaiting = 6;
  test_support::Latch started(kWaiting);
  std::mutex mu;
  std::vector<std::pair<std::string, Responder>> pending;
  routes_.push_back(
      {.path = "/later", .handler = DeferredHandler{[&](const Request& r, Responder reply) {
                           {
                             const std::lock_guard lock(mu);
                             pending.emplace_back(r.query, std::move(reply));
                           }
                           started.CountDown();
                         }}});
  routes_.push_back(
      {.path = "/dropped", .handler = DeferredHandler{[](const Request&, Responder) {}}});
  routes_.push_back({.path = "/thrown", .handler = DeferredHandler{[](const Request&, Responder) {
                                          throw std::runtime_error("x");
                                        }}});
  Start();
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(waiting.back()->Send(Get("/later?" + std::to_string(i))));
  }
  started.Wait();

  // Answered from this thread, last first; each reaches its own connection.
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    Response reply;
    reply.body = "answer " + it->first;
    it->second(std::move(reply));
    it->second(Response{});  // a second answer is ignored
  }
  for (int i = 0; i < kWaiting; ++i) {
    const Reply reply = waiting[i]->Read();
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), "answer " + std::to_string(i));
  }
  for (const char* path : {"/dropped", "/thrown"}) {
    SCOPED_TRACE(path);
    RawConnection c(port());
    EXPECT_EQ(c.Exchange(Get(path)).result_int(), 500);
  }
}

// A deferred handler's at_once part answers what it can in place, on the
// I/O thread, and the rest goes on to the handler; what it throws is 500.
TEST_F(HTTPServerTest, DeferredHandlersAnswerInPlaceWhatTheirAtOncePartCan) {
  std::atomic<int> deferred = 0;
  routes_.push_back(
      {.path = "/maybe",
       .handler = DeferredHandler{.answer =
                                      [&](const Request&, Responder reply) {
                                        ++deferred;
                                        reply(PlainText(200, "later"));
                                      },
                                  .at_once = [](const Request& r) -> std::optional<Response> {
                                    if (r.query == "throw") throw std::runtime_error("x");
                                    if (r.query != "now") return std::nullopt;
                                    return PlainText(200, "now");
                                  }}});
  Start();
  RawConnection c(port());
  EXPECT_EQ(c.Exchange(Get("/maybe?now")).body(), "now");
  EXPECT_EQ(deferred, 0);
  EXPECT_EQ(c.Exchange(Get("/maybe?other")).body(), "later");
  EXPECT_EQ(deferred, 1);
  EXPECT_EQ(c.Exchange(Get("/maybe?throw")).result_int(), 500);
  EXPECT_EQ(deferred, 1);
}

TEST_F(HTTPServerTest, ClientsThatVanishMidRequestCostNothing) {
  Start();
  for (const char* partial :
       {"GET /echo HTTP/1.1\r\nHo",
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc"}) {
    RawConnection c(port());
    ASSERT_TRUE(c.Send(partial));
    c.Close();
  }
  RawConnection c(port());
  EXPECT_EQ(c.Exchange(Get("/echo")).result_int(), 200);
  EXPECT_EQ(handled_, 1);
}

TEST_F(HTTPServerTest, ShutdownClosesConnectionsWithoutWaitingForBusySlowHandlers) {
  test_support::Latch entered(1);
  test_support::Latch release(1);
  routes_.push_back({.path = "/slow", .handler = SlowHandler{[&](const Request&) {
                                        entered.CountDown();
                                        release.Wait();
                                        return Response{};
                                      }}});
  Start();
  RawConnection idle(port());
  EXPECT_EQ(idle.Exchange(Get("/echo")).result_int(), 200);
  RawConnection busy(port());
  ASSERT_TRUE(busy.Send(Get("/slow")));
  entered.Wait();

  server_->Shutdown();
  const base::Status served = serving_.get();
  EXPECT_TRUE(served.has_value()) << served.error().message;
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(busy.ClosedByServer());
  release.CountDown();
  server_.reset();  // joins the handler threads
}

// Windows has no per-process limit on sockets to run into.
#ifndef _WIN32
// Out of descriptors, accepting fails until some are free again; the server
// logs the failure, waits, and then serves the connection that waited. Run in
// a child process of its own, whose descriptor limit it lowers.
TEST(HTTPServerAcceptTest, RunningOutOfDescriptorsIsWaitedOut) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' run-time checks need descriptors of their own (a pipe to
  // probe memory) and report false errors while none are free.
  GTEST_SKIP() << "not with the sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto scenario = []() -> std::string {
    int log[2];
    if (::pipe2(log, O_CLOEXEC) != 0) return "pipe failed";
    logging::UseDescriptors(log[1]);
    const rlimit few{.rlim_cur = 256, .rlim_max = 256};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "setrlimit failed";

    HTTPServer server({.address = "127.0.0.1", .port = 0},
                      {{.path = "/echo", .handler = QuickHandler{Echo}}});
    if (!server.Listen()) return "listen failed";
    // The log's end is closed when serving ends, so that reading it cannot
    // wait for ever.
    std::future<base::Status> serving = std::async(std::launch::async, [&] {
      base::Status served = server.Serve();
      ::close(log[1]);
      return served;
    });
    // Ends serving on every way out, before `serving` waits for it.
    const struct Stop {
      HTTPServer& server;
      ~Stop() { server.Shutdown(); }
    } stop{server};

    // Every descriptor is taken when the client connects, so the server has
    // none to accept with until the filler is closed.
    RawConnection waiting;
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    waiting.Connect(server.Port());
    std::string logged;
    char byte;
    while (!logged.ends_with("\n") && ::read(log[0], &byte, 1) == 1) logged += byte;
    for (int fd : filler) ::close(fd);

    const std::string expected =
        "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.Port()) +
        ": accept: Too many open files; retrying in 5ms\n";
    if (!logged.ends_with(expected)) return "logged: " + logged;
    const Reply reply = waiting.Exchange(Get("/echo"));
    return reply.result_int() == 200 ? "" : "status " + std::to_string(reply.result_int());
  };
  EXPECT_EXIT(
      {
        const std::string failure = scenario();
        std::fputs(failure.c_str(), stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}
#endif

TEST(HTTPServerListenTest, FailsWhenTheAddressIsTaken) {
  asio::io_context ioc;
  tcp::acceptor holder(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t taken = holder.local_endpoint().port();

  HTTPServer server({.address = "127.0.0.1", .port = taken}, {});
  const base::Status listened = server.Listen();
  ASSERT_FALSE(listened.has_value());
#ifdef _WIN32
  EXPECT_THAT(listened.error().message,
              ::testing::StartsWith("listen tcp 127.0.0.1:" + std::to_string(taken) + ": bind: "));
#else
  EXPECT_EQ(listened.error().message,
            "listen tcp 127.0.0.1:" + std::to_string(taken) + ": bind: Address already in use");
#endif
}

// More addresses are served on the first one's port where the system has
// them: the IPv6 loopback, when this machine has one, and an address it
// lacks (one of TEST-NET-1) is left out, with a line in the log, rather than
// failing the server.
TEST(HTTPServerListenTest, MoreAddressesAreServedWhereTheSystemHasThem) {
  const test_support::TempDir dir;
  const test_support::LogCapture log(dir.File("log"));
  HTTPServer server({.address = "127.0.0.1", .more_addresses = {"::1", "192.0.2.1"}},
                    {{.path = "/echo", .handler = QuickHandler{Echo}}});
  ASSERT_TRUE(server.Listen());
  const std::uint16_t port = server.Port();
  EXPECT_THAT(log.Read(), HasSubstr("http: not listening on 192.0.2.1:" + std::to_string(port)));
  std::future<base::Status> serving =
      std::async(std::launch::async, [&] { return server.Serve(); });
  EXPECT_EQ(RawConnection(port).Exchange(Get("/echo")).result_int(), 200);

  asio::io_context ioc;
  boost::system::error_code ec;
  const tcp::endpoint v6(asio::ip::make_address("::1"), port);
  if (tcp::acceptor probe(ioc);
      !probe.open(v6.protocol(), ec) && !probe.bind({v6.address(), 0}, ec)) {
    tcp::socket client(ioc);
    ASSERT_FALSE(client.connect(v6, ec)) << ec.message();
    asio::write(client, asio::buffer(Get("/echo")), ec);
    std::string line;
    asio::read_until(client, asio::dynamic_buffer(line), "\r\n", ec);
    EXPECT_TRUE(line.starts_with("HTTP/1.1 200 ")) << line << ec.message();
  }
  server.Shutdown();
  EXPECT_TRUE(serving.get().has_value());
}

#ifndef _WIN32
// Under systemd the port is bound before the agent starts and handed over:
// the server serves that socket, once it is known to listen where the server
// would, and refuses one that listens anywhere else.
TEST(HTTPServerListenTest, ServesASocketHandedOverOnlyWhenItListensWhereExpected) {
  asio::io_context ioc;
  tcp::acceptor held(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = held.local_endpoint().port();

  tcp::acceptor elsewhere(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  HTTPServer wrong({.address = "127.0.0.1",
                    .port = port,
                    .listeners = {static_cast<std::uintptr_t>(elsewhere.native_handle())}},
                   {});
  const base::Status refused = wrong.Listen();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "listen tcp 127.0.0.1:" + std::to_string(port) +
                ": the socket passed by the service manager: not a TCP socket listening on port " +
                std::to_string(port));
  HTTPServer other_address({.address = "127.0.0.2",
                            .port = port,
                            .listeners = {static_cast<std::uintptr_t>(held.native_handle())}},
                           {});
  EXPECT_FALSE(other_address.Listen().has_value());

  HTTPServer server({.address = "127.0.0.1",
                     .port = port,
                     .listeners = {static_cast<std::uintptr_t>(held.release())}},
                    {{.path = "/echo", .handler = QuickHandler{Echo}}});
  ASSERT_TRUE(server.Listen());
  EXPECT_EQ(server.Port(), port);
  std::future<base::Status> serving =
      std::async(std::launch::async, [&] { return server.Serve(); });
  EXPECT_EQ(RawConnection(port).Exchange(Get("/echo")).result_int(), 200);
  server.Shutdown();
  EXPECT_TRUE(serving.get().has_value());
}
#endif

}  // namespace
}  // namespace corbastrine::httpserver
