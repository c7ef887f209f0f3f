#include "internal/httpserver/request_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/httpserver/socket_pair.h"

namespace corbastrine::httpserver {
namespace {

using Outcome = RequestReader::Outcome;
using namespace std::chrono_literals;

constexpr RequestReader::Limits kLimits{.header_limit = 4096,
                                        .body_limit = 64,
                                        .stall_limit = 10s,
                                        .head_time_limit = 10s,
                                        .min_body_rate = 1,
                                        .rate_grace = 10s};

// Requests sent back to back are read one at a time from what arrived
// together: a kept body is handed over, a dropped one costs nothing, and
// once each request ends the budget has all of its bytes back.
TEST(RequestReaderTest, ReadsPipelinedRequestsInTurnAndGivesTheBudgetBack) {
  test_support::SocketPair pair;
  ByteBudget budget(1 << 20);
  RequestReader reader(pair.server(), budget, kLimits);
  const std::string body(40, 'b');
  pair.Send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n" + body +
            "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabc\r\n0\r\n\r\n"
            "GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");

  ASSERT_TRUE(pair.Run(reader.AwaitRequest()));
  ASSERT_EQ(pair.Run(reader.ReadHead()), Outcome::kDone);
  EXPECT_EQ(reader.head().target(), "/a");
  EXPECT_TRUE(reader.BodyFollows());
  reader.ForgetHead();
  ASSERT_EQ(pair.Run(reader.ReadBody(/*keep=*/true)), Outcome::kDone);
  EXPECT_EQ(reader.TakeBody(), body);
  EXPECT_TRUE(reader.KeepAlive());
  reader.EndRequest();
  EXPECT_TRUE(reader.HasBuffered());

  ASSERT_EQ(pair.Run(reader.ReadHead()), Outcome::kDone);
  EXPECT_EQ(reader.head().target(), "/b");
  ASSERT_EQ(pair.Run(reader.ReadBody(/*keep=*/false)), Outcome::kDone);
  EXPECT_EQ(reader.TakeBody(), "");
  reader.EndRequest();

  ASSERT_EQ(pair.Run(reader.ReadHead()), Outcome::kDone);
  EXPECT_EQ(reader.head().target(), "/c");
  EXPECT_FALSE(reader.BodyFollows());
  EXPECT_FALSE(reader.KeepAlive());
  reader.EndRequest();
  EXPECT_FALSE(reader.HasBuffered());
  EXPECT_EQ(budget.left(), 1u << 20);
}

// A body longer than the limit is cut there, and the connection cannot
// carry another request, since where that would begin is unknown.
TEST(RequestReaderTest, ABodyOverTheLimitIsCutAndEndsTheConnection) {
  test_support::SocketPair pair;
  ByteBudget budget(1 << 20);
  RequestReader reader(pair.server(), budget, kLimits);
  pair.Send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
  ASSERT_EQ(pair.Run(reader.ReadHead()), Outcome::kDone);
  ASSERT_EQ(pair.Run(reader.ReadBody(/*keep=*/true)), Outcome::kDone);
  EXPECT_EQ(reader.TakeBody(), std::string(kLimits.body_limit, 'x'));
  EXPECT_FALSE(reader.KeepAlive());
}

// A kept body is held on the budget while the request lasts: beyond what
// is left, the request is refused (503) rather than held.
TEST(RequestReaderTest, AKeptBodyDrawsOnTheBudget) {
  test_support::SocketPair pair;
  ByteBudget budget(1 << 20);
  RequestReader reader(pair.server(), budget, kLimits);
  pair.Send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\n" + std::string(60, 'x'));
  ASSERT_EQ(pair.Run(reader.ReadHead()), Outcome::kDone);
  ASSERT_EQ(pair.Run(reader.ReadBody(/*keep=*/true)), Outcome::kDone);
  EXPECT_EQ(budget.left(), (1u << 20) - 60);
  reader.EndRequest();
  EXPECT_EQ(budget.left(), 1u << 20);

  test_support::SocketPair other;
  ByteBudget spent(10);
  RequestReader poor(other.server(), spent, kLimits);
  other.Send("POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\n" + std::string(60, 'x'));
  ASSERT_EQ(other.Run(poor.ReadHead()), Outcome::kDone);
  EXPECT_EQ(other.Run(poor.ReadBody(/*keep=*/true)), Outcome::kBusy);
  poor.EndRequest();
  EXPECT_EQ(spent.left(), 10u);
}

// What cannot be read whole says why, so that the session answers it as it
// deserves or not at all.
TEST(RequestReaderTest, WhatCannotBeReadSaysWhy) {
  struct Case {
    std::string name;
    std::string bytes;
    bool ends = false;  // the client closes after the bytes
    std::size_t budget = 1 << 20;
    Outcome head;
    Outcome body = Outcome::kDone;  // when the head was read
  };
  const std::string big_field = "X-Big: " + std::string(5000, 'y') + "\r\n";
  const Case cases[] = {
      {"a request line that is not one", "NOT HTTP\r\n\r\n", false, 1 << 20, Outcome::kMalformed},
      {"a head over the limit", "GET / HTTP/1.1\r\n" + big_field + "\r\n", false, 1 << 20,
       Outcome::kTooLarge},
      {"a head over the budget", "GET / HTTP/1.1\r\n" + std::string(3000, 'Z') + ": 1\r\n\r\n",
       false, 100, Outcome::kBusy},
      {"gone in the middle of the head", "GET / HTTP/1.1\r\nHo", true, 1 << 20,
       Outcome::kClientGone},
      {"gone in the middle of the body", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", true,
       1 << 20, Outcome::kDone, Outcome::kClientGone},
      {"a chunk size that is not one",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 1 << 20,
       Outcome::kDone, Outcome::kMalformed},
      {"a chunk line over the header limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;" + std::string(5000, 'e') + "\r\n",
       false, 1 << 20, Outcome::kDone, Outcome::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SocketPair pair;
    ByteBudget budget(c.budget);
    RequestReader reader(pair.server(), budget, kLimits);
    pair.Send(c.bytes);
    if (c.ends) pair.EndSending();
    const Outcome head = pair.Run(reader.ReadHead());
    EXPECT_EQ(head, c.head);
    if (head == Outcome::kDone) {
      EXPECT_EQ(pair.Run(reader.ReadBody(/*keep=*/true)), c.body);
    }
    reader.EndRequest();
    reader.DropBuffered();
    EXPECT_EQ(budget.left(), c.budget);
  }
}

}  // namespace
}  // namespace corbastrine::httpserver
