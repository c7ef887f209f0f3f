#include "internal/httpserver/reply_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "tests/httpserver/socket_pair.h"

namespace corbastrine::httpserver {
namespace {

namespace http = boost::beast::http;
using Written = ReplyWriter::Written;
using namespace std::chrono_literals;
using ::testing::StartsWith;

constexpr ReplyWriter::Limits kLimits{.stall_limit = 10s, .min_rate = 1, .rate_grace = 10s};

Response Reply(int status, std::string body) {
  Response reply;
  reply.status = status;
  reply.SetHeader("Content-Type", "text/plain");
  reply.SetHeader("X-Second", "2");
  reply.body = std::move(body);
  return reply;
}

// The bytes as a client reads them: one reply, parsed.
http::response<http::string_body> Parse(const std::string& bytes, bool head_only = false) {
  http::response_parser<http::string_body> parser;
  parser.skip(head_only);
  parser.eager(true);
  boost::system::error_code ec;
  std::string_view rest = bytes;
  while (!parser.is_done() && !ec && !rest.empty()) {
    rest.remove_prefix(parser.put(boost::asio::buffer(rest.data(), rest.size()), ec));
  }
  EXPECT_FALSE(ec) << ec.message() << ": " << bytes;
  EXPECT_TRUE(rest.empty()) << "more than one reply: " << bytes;
  EXPECT_TRUE(parser.is_done()) << bytes;
  return parser.release();
}

// A reply goes out with its own headers in order and the framing the server
// adds: Date, Content-Length, and Connection as the request left it; HEAD
// gets the headers of the same reply without its body.
TEST(ReplyWriterTest, WritesTheReplyWithItsFramingInTheRequestsForm) {
  struct Case {
    std::string name;
    ReplyWriter::Form form;
    std::string connection;  // the Connection field sent, when any
  };
  const Case cases[] = {
      {"1.1 kept alive", {.version = 11, .keep_alive = true}, ""},
      {"1.1 closing", {.version = 11, .keep_alive = false}, "close"},
      {"1.0 kept alive", {.version = 10, .keep_alive = true}, "keep-alive"},
      {"1.0 closing", {.version = 10, .keep_alive = false}, ""},
      {"HEAD", {.version = 11, .head_only = true, .keep_alive = true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SocketPair pair;
    ByteBudget budget(1 << 20);
    ReplyWriter writer(pair.server(), budget, kLimits);
    ASSERT_TRUE(writer.Reserve(5));
    EXPECT_EQ(pair.Run(writer.Send(Reply(201, "hello"), c.form)), Written::kWhole);
    const std::string bytes = pair.ReceiveAll();
    EXPECT_THAT(bytes, StartsWith(c.form.version == 10 ? "HTTP/1.0 201" : "HTTP/1.1 201"));
    const auto reply = Parse(bytes, c.form.head_only);
    EXPECT_EQ(reply[http::field::content_length], "5");
    EXPECT_EQ(reply.body(), c.form.head_only ? "" : "hello");
    EXPECT_EQ(reply[http::field::connection], c.connection);
    EXPECT_FALSE(reply[http::field::date].empty());
    EXPECT_LT(bytes.find("Content-Type: text/plain"), bytes.find("X-Second: 2"));
    EXPECT_EQ(budget.left(), 1u << 20);
  }
}

// What a reply holds beyond the allowance comes out of the budget: a reply
// that would not fit is refused before it is built when its route's last
// one was as large (Reserve), and otherwise 503 goes out in its place.
TEST(ReplyWriterTest, AReplyOverTheBudgetIsRefused) {
  const std::string large(ReplyWriter::kAllowance + 1000, 'x');
  {
    SCOPED_TRACE("reserved ahead");
    test_support::SocketPair pair;
    ByteBudget budget(100);
    ReplyWriter writer(pair.server(), budget, kLimits);
    EXPECT_FALSE(writer.Reserve(large.size()));
    EXPECT_TRUE(writer.Reserve(10));
    EXPECT_EQ(budget.left(), 100u);  // a small reply needs no budget
  }
  {
    SCOPED_TRACE("found over at sending");
    test_support::SocketPair pair;
    ByteBudget budget(100);
    ReplyWriter writer(pair.server(), budget, kLimits);
    ASSERT_TRUE(writer.Reserve(0));
    EXPECT_EQ(pair.Run(writer.Send(Reply(200, large), {.version = 11, .keep_alive = true})),
              Written::kRefused);
    const auto reply = Parse(pair.ReceiveAll());
    EXPECT_EQ(reply.result_int(), 503);
    EXPECT_EQ(reply[http::field::connection], "close");
    EXPECT_EQ(budget.left(), 100u);
  }
  {
    SCOPED_TRACE("fits on the budget, which has it all back afterwards");
    test_support::SocketPair pair;
    ByteBudget budget(1 << 20);
    ReplyWriter writer(pair.server(), budget, kLimits);
    ASSERT_TRUE(writer.Reserve(large.size()));
    EXPECT_LT(budget.left(), 1u << 20);
    EXPECT_EQ(pair.Run(writer.Send(Reply(200, large), {.version = 11})), Written::kWhole);
    EXPECT_EQ(budget.left(), 1u << 20);
    EXPECT_EQ(Parse(pair.ReceiveAll()).body(), large);
  }
}

}  // namespace
}  // namespace corbastrine::httpserver
