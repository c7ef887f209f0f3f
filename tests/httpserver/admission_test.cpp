/*
 * Parses raw request heads with Beast and checks what Admit makes of them: a route together with
 * the request built from the head, or a refusal with its status. No socket is opened; 18181 is
 * simply handed to Admit as the server's own port. Head turns text into the parsed header, and a
 * route table goes in beside it. An admitted result points into that table, so tests that look at
 * the route keep the table in a local that outlives the call.
 */
#include "internal/httpserver/admission.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corbastrine::httpserver {
namespace {

namespace http = boost::beast::http;

// The head of `request` as the server's parser reads it.
http::request_header<> Head(const std::string& request) {
  // The strings hold a head and no body bytes, even where Content-Length announces 5, so an empty
  // body type is enough.
  http::request_parser<http::empty_body> parser;
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(request), ec);
  // The finished header is what counts here; the error code just explains a failure. EXPECT is
  // used because ASSERT cannot return from a function that yields a value.
  EXPECT_TRUE(parser.is_header_done()) << ec.message() << ": " << request;
  // base() refers into the temporary message that release() returns; returning by value copies the
  // header out before that message is gone.
  return parser.release().base();
}

// Order matters to the callers: they compare the admitted route with &routes[0] for /status and
// &routes[1] for /config.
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
      // error() may be read only when there is no value, and the route below only when there is
      // one, so each branch asserts first.
      ASSERT_TRUE(admitted.has_value()) << admitted.error().status;
      // Holds for each admitted case because all of them ask for /status, the first route.
      EXPECT_EQ(admitted->route, &routes[0]);
    } else {
      ASSERT_FALSE(admitted.has_value());
      EXPECT_EQ(admitted.error().status, c.status);
    }
  }
}

// A route that may change something takes a browser's request only from the
// server's own origin, as the browser's Fetch Metadata tells it too; a route
// that only reads takes any loopback page's; a tool sends neither.
TEST(AdmitTest, AChangeFromABrowserOnlyFromTheServersOwnOrigin) {
  const QuickHandler empty{[](const Request&) { return Response{}; }};
  // /config leaves its effect at the default, which has to count as one that may change something;
  // /status declares that it only reads.
  const std::vector<Route> routes = {
      {.path = "/config", .handler = empty},
      {.path = "/status", .handler = empty, .effect = Effect::kReadsOnly}};
  // Both prefixes stop before the blank line, so each case can add fields and must end the head
  // itself.
  const std::string post = "POST /config HTTP/1.1\r\nHost: 127.0.0.1:18181\r\n";
  const std::string get = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:18181\r\n";
  const struct {
    std::string name;
    std::string request;
    bool admitted;
  } cases[] = {
      {"a tool", post + "\r\n", true},
      {"own origin", post + "Origin: http://localhost:18181\r\n\r\n", true},
      {"own origin, same-origin",
       post + "Origin: http://[::1]:18181\r\nSec-Fetch-Site: same-origin\r\n\r\n", true},
      {"the user's own", post + "Sec-Fetch-Site: none\r\n\r\n", true},
      {"another port", post + "Origin: http://127.0.0.1:8080\r\n\r\n", false},
      {"own and another origin",
       post + "Origin: http://127.0.0.1:18181\r\nOrigin: http://127.0.0.1:8080\r\n\r\n", false},
      {"own origin, same-site",
       post + "Origin: http://127.0.0.1:18181\r\nSec-Fetch-Site: same-site\r\n\r\n", false},
      {"cross-site without Origin", post + "Sec-Fetch-Site: cross-site\r\n\r\n", false},
      {"two sites, one foreign",
       post + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n\r\n", false},
      {"a read from another port",
       get + "Origin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto admitted = Admit(Head(c.request), routes, 18181);
    EXPECT_EQ(admitted.has_value(), c.admitted);
    if (!admitted) {
      EXPECT_EQ(admitted.error().status, 403);
    }
  }
}

// A route gets the fields it names, in any case, and no others.
TEST(AdmitTest, ARouteGetsTheFieldsItReads) {
  // The names are spelled in a different case here, in the request and in the lookups below, so a
  // match cannot depend on case.
  const std::vector<Route> routes = {
      {.path = "/ui",
       .handler = QuickHandler{[](const Request&) { return Response{}; }},
       .effect = Effect::kReadsOnly,
       .fields = {"Sec-Fetch-Mode", "x-two"}}};
  // The parsed head is a temporary, gone before the checks below run, so the admitted request has
  // to own the field values it hands out.
  const auto admitted =
      Admit(Head("GET /ui HTTP/1.1\r\nHost: localhost\r\nsec-fetch-mode: navigate\r\n"
                 "X-Two: 1\r\nCookie: c=1\r\nX-two: 2\r\n\r\n"),
            routes, 18181);
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(admitted->request.Fields("Sec-Fetch-Mode"), std::vector<std::string_view>{"navigate"});
  // Both X-Two lines are kept as separate values, in the order they were sent.
  EXPECT_EQ(admitted->request.Fields("X-TWO"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_TRUE(admitted->request.Fields("Cookie").empty());
  // One Sec-Fetch-Mode and two X-Two make 3; Host and Cookie were sent too but the route does not
  // name them.
  EXPECT_EQ(admitted->request.fields.size(), 3u);
}

// One such field suffices whatever its value: "Origin: null" and "Sec-Fetch-Site: none" count as
// well. A head with just Host is the tool's case.
TEST(AdmitTest, FromBrowserIsAnOriginOrFetchMetadata) {
  EXPECT_FALSE(FromBrowser(Head("POST /config HTTP/1.1\r\nHost: localhost\r\n\r\n")));
  for (const char* field : {"Origin: null", "Sec-Fetch-Site: none", "sec-fetch-mode: navigate",
                            "Sec-Fetch-Dest: document", "Sec-Fetch-User: ?1"}) {
    SCOPED_TRACE(field);
    EXPECT_TRUE(FromBrowser(
        Head("POST /config HTTP/1.1\r\nHost: localhost\r\n" + std::string(field) + "\r\n\r\n")));
  }
}

// %6F is 'o', so /c%6Fnfig must be decoded before routing to match /config, while %41 in the query
// stays as sent. The method keeps its odd case, and the body is empty because admission sees the
// head alone.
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
  // A temporary route table will do here, since a refusal is expected and no route pointer is
  // followed afterwards.
  const auto refused =
      Admit(Head("GET //status?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), Routes(), 18181);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 301);
  // Location has to be the first header of the refusal. Its value is the cleaned path with '?' and
  // the query put back: //status?a=1 becomes /status?a=1.
  ASSERT_EQ(refused.error().headers.front().first, "Location");
  EXPECT_EQ(refused.error().headers.front().second, "/status?a=1");
}

}  // namespace
}  // namespace corbastrine::httpserver
