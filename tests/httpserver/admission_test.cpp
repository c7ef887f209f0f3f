#include "internal/httpserver/admission.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <string>
#include <vector>

namespace corbastrine::httpserver {
namespace {

namespace http = boost::beast::http;

// The head of `request` as the server's parser reads it.
http::request_header<> Head(const std::string& request) {
  http::request_parser<http::empty_body> parser;
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(request), ec);
  EXPECT_TRUE(parser.is_header_done()) << ec.message() << ": " << request;
  return parser.release().base();
}

std::vector<Route> Routes() {
  const QuickHandler empty{[](const Request&) { return Response{}; }};
  return {{.path = "/status", .handler = empty}, {.path = "/config", .handler = empty}};
}

TEST(AdmitTest, RefusesOrRoutesOnTheHeadAlone) {
  struct Case {
    std::string name;
    std::string request;
    int status;  // 0: admitted
  };
  const Case cases[] = {
      {"origin form", "GET /status?a=1 HTTP/1.1\r\nHost: 127.0.0.1:18181\r\n\r\n", 0},
      {"HTTP/1.0 needs no Host", "GET /status HTTP/1.0\r\n\r\n", 0},
      {"HTTP/1.1 without Host", "GET /status HTTP/1.1\r\n\r\n", 400},
      {"HTTP/1.1 without Host, absolute form", "GET http://127.0.0.1/status HTTP/1.1\r\n\r\n", 400},
      {"foreign Host", "GET /status HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
      {"empty Host", "GET /status HTTP/1.1\r\nHost:\r\n\r\n", 403},
      {"one of two Hosts foreign",
       "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 403},
      {"foreign Origin",
       "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
       "Content-Length: 5\r\n\r\n",
       403},
      // The target's authority is the request's host, whatever Host says.
      {"absolute form, foreign authority",
       "GET http://evil.example/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"absolute form, user before a loopback host",
       "GET http://evil.example@127.0.0.1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"absolute form, loopback authority, foreign Host",
       "GET http://localhost:18181/status HTTP/1.1\r\nHost: evil.example\r\n\r\n", 0},
      {"foreign Origin beats a loopback authority",
       "GET http://127.0.0.1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: null\r\n\r\n", 403},
      {"unknown coding",
       "POST /config HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"broken escape", "GET /st%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
      {"unclean path", "GET /a/../status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 301},
      {"unknown path", "GET /status/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 404},
  };
  const std::vector<Route> routes = Routes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto admitted = Admit(Head(c.request), routes, 18181);
    if (c.status == 0) {
      ASSERT_TRUE(admitted.has_value()) << admitted.error().status;
      EXPECT_EQ(admitted->route, &routes[0]);
    } else {
      ASSERT_FALSE(admitted.has_value());
      EXPECT_EQ(admitted.error().status, c.status);
    }
  }
}

TEST(AdmitTest, AdmittedRequestCarriesDecodedPathAndRawQuery) {
  const std::vector<Route> routes = Routes();
  const auto admitted =
      Admit(Head("PoST /c%6Fnfig?x=%41 HTTP/1.1\r\nHost: localhost\r\n\r\n"), routes, 18181);
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->route, &routes[1]);
  EXPECT_EQ(admitted->request.method, "PoST");
  EXPECT_EQ(admitted->request.path, "/config");
  EXPECT_EQ(admitted->request.query, "x=%41");
  EXPECT_EQ(admitted->request.body, "");
}

TEST(AdmitTest, RedirectKeepsTheQuery) {
  const auto refused =
      Admit(Head("GET //status?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), Routes(), 18181);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 301);
  ASSERT_EQ(refused.error().headers.front().first, "Location");
  EXPECT_EQ(refused.error().headers.front().second, "/status?a=1");
}

}  // namespace
}  // namespace corbastrine::httpserver
