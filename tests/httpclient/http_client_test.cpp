#include "internal/httpclient/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpclient/http_rules.h"
#include "tests/support/job_service.h"
#include "tests/support/under_wine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corbastrine::httpclient {
namespace {

using test_support::JobService;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::UnderWine;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::size_t kMiB = 1 << 20;

TLSTrust Trusting(const std::string& ca_file) {
  TLSTrust trust;
  trust.ca_file = ca_file;
  return trust;
}

// Answers one connection with raw bytes once the request's header block is
// in, then ends its side: replies no well-behaved server would send.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply)
      : reply_(std::move(reply)), thread_([this] { Serve(); }) {}
  ~RawReplyServer() { thread_.join(); }

  std::string URL() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  void Serve() {
    namespace asio = boost::asio;
    using boost::system::error_code;
    asio::ip::tcp::socket socket(io_);
    asio::streambuf request;
    acceptor_.async_accept(socket, [&](error_code ec) {
      if (ec) return;
      asio::async_read_until(socket, request, "\r\n\r\n", [&](error_code ec, std::size_t) {
        if (ec) return;
        asio::async_write(socket, asio::buffer(reply_), [&](error_code, std::size_t) {
          error_code ignored;
          socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        });
      });
    });
    // Bounded, so that a client that never comes cannot hold up the test.
    io_.run_for(std::chrono::seconds(10));
  }

  const std::string reply_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

class HTTPClientTest : public ::testing::Test {
 protected:
  HTTPRequest Request(std::string url) {
    return HTTPRequest{
        .url = std::move(url),
        .headers = {{"Authorization", "Bearer secret-token"}, {"Accept", "application/json"}}};
  }
  base::Result<HTTPResponse> Get(const HTTPRequest& request) {
    return client_->Get(request, std::stop_token());
  }
  // Runs a Get on another thread, so that the test can stop it.
  std::future<base::Result<HTTPResponse>> GetAsync(HTTPRequest request, std::stop_token stop) {
    return std::async(std::launch::async,
                      [this, request, stop] { return client_->Get(request, stop); });
  }

  JobService service_;
  std::unique_ptr<HTTPClient> client_ = NewHTTPClient(Trusting(service_.CAFile()));
};

// The Windows build's stand-in has no TLS side: its HTTPS cases run on Linux.
constexpr const char* kNoHttps = "the job service stand-in serves no HTTPS in this build";

TEST_F(HTTPClientTest, SendsTheGivenHeadersAndReturnsStatusAndBody) {
  service_.RespondAlways(Reply::Status(503, "busy"));
  std::vector<std::string> bases = {service_.HTTPURL()};
  if (JobService::HasHttps()) bases.push_back(service_.HTTPSURL());
  for (const std::string& base : bases) {
    auto response = Get(Request(base + "/worker/next?nodeId=a&mode=cpu"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 503);
    EXPECT_EQ(response->body, "busy");
  }
  ASSERT_EQ(service_.Requests().size(), bases.size());
  for (const RecordedRequest& r : service_.Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/worker/next?nodeId=a&mode=cpu");
    EXPECT_EQ(r.Header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
    EXPECT_FALSE(r.HasHeader("Cookie"));
  }
}

TEST_F(HTTPClientTest, ReusesTheHttpsConnectionBetweenCalls) {
  if (!JobService::HasHttps()) GTEST_SKIP() << kNoHttps;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Get(Request(service_.HTTPSURL() + "/a")));
  EXPECT_EQ(service_.Connections(), 1);
  EXPECT_EQ(service_.TLSHandshakes(), 1);
}

TEST_F(HTTPClientTest, RejectsACertificateFromAnotherAuthority) {
  if (!JobService::HasHttps()) GTEST_SKIP() << kNoHttps;
  JobService other;
  client_ = NewHTTPClient(Trusting(other.CAFile()));
  auto response = Get(Request(service_.HTTPSURL() + "/a"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, StartsWith("Get \"" + service_.HTTPSURL() + "/a\": "));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(HTTPClientTest, DecodesGzipAndLimitsTheDecodedBody) {
  struct Case {
    const char* name;
    Reply reply;
    std::size_t limit;
    std::string want;
  };
  const std::string big(2 * kMiB, 'x');
  std::string pattern;
  for (int i = 0; pattern.size() < 2 * kMiB; ++i) pattern += std::to_string(i) + ",";
  Reply gzipped = Reply::JSON(R"({"jobId":"j-1"})");
  gzipped.gzip = true;
  Reply big_gzipped = Reply::Status(500, pattern);
  big_gzipped.gzip = true;
  Reply endless = Reply::Status(200);  // zeros, compressed a thousandfold
  endless.mode = Reply::Mode::kEndlessBody;
  endless.gzip = true;
  const Case cases[] = {
      {"gzip", gzipped, kMiB, R"({"jobId":"j-1"})"},
      {"plain over the limit", Reply::Status(500, big), kMiB, big.substr(0, kMiB)},
      {"gzip over the limit", big_gzipped, kMiB, pattern.substr(0, kMiB)},
      {"exactly the limit", Reply::Status(500, big.substr(0, 1000)), 1000, big.substr(0, 1000)},
      {"endless gzip", endless, kMiB, std::string(kMiB, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.RespondAlways(c.reply);
    HTTPRequest request = Request(service_.HTTPURL() + "/a");
    request.body_limit = c.limit;
    auto response = Get(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.reply.status);
    EXPECT_TRUE(response->body == c.want) << "body of " << response->body.size() << " bytes";
  }
}

TEST_F(HTTPClientTest, ReportsTheStatusTheBodyIsFramedBy) {
  struct Case {
    const char* name;
    std::string reply;
    int status;  // 0: no response
    std::string body;
  };
  const Case cases[] = {
      {"interim block passed over",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", 503,
       "busy"},
#ifdef _WIN32
      {"unreadable status line", "HTTP/\x11.1 2017\r\nContent-Length: 2\r\n\r\nok", 0, ""},
#else
      // libcurl reads a status line it cannot parse but that starts with
      // "HTTP/" as "HTTP/1.0 200"; the digits on the line are not a status.
      {"unreadable status line", "HTTP/\x11.1 2017\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
#endif
      // A status has three digits, though libcurl lets more through here.
      {"five-digit status", "HTTP/2 20001\r\nContent-Length: 2\r\n\r\nok", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine's WinHTTP fails on an interim block it did not ask for.
    if (UnderWine() && c.reply.starts_with("HTTP/1.1 100")) continue;
    RawReplyServer server(c.reply);
    auto response = Get(Request(server.URL() + "/a"));
    if (c.status == 0) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message,
                "Get \"" + server.URL() + "/a\": malformed HTTP response");
      continue;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
  }
}

TEST_F(HTTPClientTest, GivesTheFinalResponsesRetryAfterAndDate) {
  struct Case {
    const char* name;
    std::string reply;
    std::string retry_after;
    std::string date;
  };
  const std::string long_value(200, '7');
  const Case cases[] = {
      {"both, blanks trimmed",
       "HTTP/1.1 503 Busy\r\nretry-after:  120 \r\nDate: Mon, 04 Jan 2027 22:00:00 GMT\r\n"
       "Content-Length: 0\r\n\r\n",
       "120", "Mon, 04 Jan 2027 22:00:00 GMT"},
      {"absent", "HTTP/1.1 429 Slow\r\nContent-Length: 0\r\n\r\n", "", ""},
      {"kept short",
       "HTTP/1.1 429 Slow\r\nRetry-After: " + long_value + "\r\nContent-Length: 0\r\n\r\n",
       long_value.substr(0, kShortFieldLimit), ""},
      // An interim block's fields are not the reply's.
      {"interim block's fields passed over",
       "HTTP/1.1 100 Continue\r\nRetry-After: 5\r\n\r\nHTTP/1.1 503 Busy\r\nContent-Length: "
       "0\r\n\r\n",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (UnderWine() && c.reply.starts_with("HTTP/1.1 100")) continue;
    RawReplyServer server(c.reply);
    auto response = Get(Request(server.URL() + "/a"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->retry_after, c.retry_after);
    EXPECT_EQ(response->date, c.date);
  }
}

TEST_F(HTTPClientTest, ABodyCutShortStillGivesTheResponse) {
  const std::string body = "0123456789abcdef";
  struct Case {
    const char* name;
    Reply::Mode mode;
  };
  for (const Case& c : {Case{"reset", Reply::Mode::kResetMidBody},
                        Case{"time limit", Reply::Mode::kStallMidBody}}) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::Status(200, body);
    reply.mode = c.mode;
    service_.RespondAlways(reply);
    HTTPRequest request = Request(service_.HTTPURL() + "/a");
    request.timeout = std::chrono::milliseconds(300);
    auto response = Get(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, body.substr(0, body.size() / 2));
  }
}

TEST_F(HTTPClientTest, FailsWithoutAResponse) {
  // A port nobody listens on.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string refused_port = std::to_string(closed.local_endpoint().port());
  const std::string refused = "http://127.0.0.1:" + refused_port + "/a";
  closed.close();

  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  service_.RespondAlways(silent);

  struct Case {
    std::string url;
    std::string want;
    base::ErrorKind kind = base::ErrorKind::kUnknown;
  };
  const Case cases[] = {
      {refused, "Get \"" + refused + "\": "},
      {service_.HTTPURL() + "/silent",
       "Get \"" + service_.HTTPURL() +
           "/silent\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
       base::ErrorKind::kTimedOut},
      {"ftp://127.0.0.1/a", "Get \"ftp://127.0.0.1/a\": unsupported protocol scheme \"ftp\""},
      {"not a url", "Get \"not a url\": invalid URL"},
      {"http://user:pw@127.0.0.1:" + refused_port + "/a",
       "Get \"http://user:***@127.0.0.1:" + refused_port + "/a\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HTTPRequest request = Request(c.url);
    request.timeout = std::chrono::milliseconds(300);
    auto response = Get(request);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message, StartsWith(c.want));
    EXPECT_EQ(response.error().kind, c.kind);
  }
}

TEST_F(HTTPClientTest, RefusesAHeaderThatWouldSplitTheRequest) {
  HTTPRequest request = Request(service_.HTTPURL() + "/a");
  request.headers[0].second = "Bearer x\r\nX-Injected: 1";
  auto response = Get(request);
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message,
              HasSubstr("invalid header field value for \"Authorization\""));
  EXPECT_THAT(response.error().message, Not(HasSubstr("Injected")));
  EXPECT_EQ(service_.Connections(), 0);
}

// Serves GET /hop/<n> with a redirect to /hop/<n-1> on `next_base`, and
// /hop/0 with 200 "done".
void ServeRedirectChain(JobService& service, int status, const std::string& next_base) {
  service.Respond([status, next_base](const RecordedRequest& r) {
    const int n = std::stoi(r.target.substr(r.target.rfind('/') + 1));
    if (n == 0) return Reply::Status(200, "done");
    return Reply::Redirect(status, next_base + "/hop/" + std::to_string(n - 1));
  });
}

TEST_F(HTTPClientTest, FollowsUpToTenRedirects) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    ServeRedirectChain(service_, status, "");  // relative locations
    auto response = Get(Request(service_.HTTPURL() + "/hop/10"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
  }
  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 55u);
  EXPECT_EQ(requests.back().target, "/hop/0");
  EXPECT_EQ(requests.back().Header("Authorization"), "Bearer secret-token");

  auto response = Get(Request(service_.HTTPURL() + "/hop/11"));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, HasSubstr("stopped after 10 redirects"));
  EXPECT_EQ(service_.Requests().size(), 55u + 11u);
}

TEST_F(HTTPClientTest, OtherRedirectsAreFinalResponses) {
  for (Reply reply : {Reply::Redirect(300, "/elsewhere"), Reply::Redirect(304, "/elsewhere"),
                      Reply::Status(302, "no location")}) {
    SCOPED_TRACE(reply.status);
    service_.RespondAlways(reply);
    auto response = Get(Request(service_.HTTPURL() + "/a"));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, reply.status);
  }
  EXPECT_EQ(service_.Requests().size(), 3u);
}

TEST_F(HTTPClientTest, RedirectsCarryAuthorizationOnlyWithinTheFirstHostsDomain) {
  struct Case {
    std::string from;  // scheme and host
    std::string to;
    bool carried;
  };
  const Case cases[] = {
      {"http 127.0.0.1", "http 127.0.0.1", true},
      {"http 127.0.0.1", "http localhost", false},
      {"http localhost", "http api.localhost", true},
      {"http api.localhost", "http localhost", false},
      {"http localhost", "http LOCALHOST", true},
      // Once on https, never in clear text; an exchange begun in clear text
      // may go on to https.
      {"https 127.0.0.1", "https 127.0.0.1", true},
      {"https localhost", "https LOCALHOST", true},
      {"https 127.0.0.1", "http 127.0.0.1", false},
      {"https localhost", "http api.localhost", false},
      {"http 127.0.0.1", "https 127.0.0.1", true},
  };
  const auto base = [this](const std::string& scheme_and_host) {
    const std::string host = scheme_and_host.substr(scheme_and_host.find(' ') + 1);
    return scheme_and_host.starts_with("https") ? service_.HTTPSURL(host) : service_.HTTPURL(host);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
#ifdef _WIN32
    // Names under "localhost" are loopback to libcurl by itself; Windows'
    // resolver does not know them.
    if (c.from.find("api.") != std::string::npos || c.to.find("api.") != std::string::npos) {
      continue;
    }
#endif
    if ((c.from.starts_with("https") || c.to.starts_with("https")) && !JobService::HasHttps()) {
      continue;
    }
    ServeRedirectChain(service_, 302, base(c.to));
    const std::size_t before = service_.Requests().size();
    auto response = Get(Request(base(c.from) + "/hop/1"));
    ASSERT_TRUE(response) << response.error().message;
    const auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].Header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[before + 1].HasHeader("Authorization"), c.carried);
    EXPECT_EQ(requests[before + 1].Header("Accept"), "application/json");
  }
}

TEST_F(HTTPClientTest, RefusesARedirectToAnotherScheme) {
  service_.RespondAlways(Reply::Redirect(302, "ftp://127.0.0.1/file"));
  auto response = Get(Request(service_.HTTPURL() + "/a"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message,
            "Get \"ftp://127.0.0.1/file\": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(response.error().kind, base::ErrorKind::kUnknown);
  EXPECT_EQ(service_.Requests().size(), 1u);
}

// A redirect to a host that is no name at all (a byte that is not UTF-8) is
// not followed, and nothing the URL's parser handed back is kept (the
// sanitizer suite checks for leaks). libcurl reads the Location and the
// call then fails on its host; WinHTTP's side cannot read the Location and
// gives the redirect itself as the reply.
TEST_F(HTTPClientTest, ARedirectToAHostThatIsNoNameIsNotFollowed) {
  service_.RespondAlways(Reply::Redirect(307, "https://elsewher\xe5.test/x"));
  auto response = Get(Request(service_.HTTPURL() + "/a"));
  if (response) {
    EXPECT_EQ(response->status, 307);
  }
  EXPECT_EQ(service_.Requests().size(), 1u);
}

// Sets the variable `name`, or removes it when `value` is null.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");  // "" removes it
#else
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// The proxy reaches the target by its name, which is never looked up here
// (".invalid" names nothing).
TEST_F(HTTPClientTest, GoesThroughTheProxyTheEnvironmentNames) {
  // Wine's WinHTTP looks the target's name up even so, and fails the call
  // (ERROR_WINHTTP_NAME_NOT_RESOLVED).
  if (UnderWine()) GTEST_SKIP() << "wine looks the target's name up";
  const std::string target = "http://jobs.invalid/worker/next";
  SetVariable("http_proxy", service_.HTTPURL().c_str());
  auto response = Get(Request(target));
  SetVariable("http_proxy", nullptr);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 204);
  ASSERT_EQ(service_.Requests().size(), 1u);
  EXPECT_EQ(service_.Requests()[0].target, target);
}

// A stop that failed to abort would leave the call waiting out its time
// limit, which is set beyond the test's own; one that aborted late shows in
// the time from the stop to the call's return.
TEST_F(HTTPClientTest, StopAbortsAtEveryStage) {
  // Takes connections into its backlog and never answers: a call to it waits
  // in the TLS handshake.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor mute(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string mute_url =
      "https://127.0.0.1:" + std::to_string(mute.local_endpoint().port()) + "/a";
  boost::asio::ip::tcp::socket accepted(io);

  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  Reply stall = Reply::Status(200, "0123456789");
  stall.mode = Reply::Mode::kStallMidBody;

  struct Case {
    const char* name;
    std::string url;
    Reply reply;
    std::function<void()> wait;  // until the call has reached the stage
  };
  const Case cases[] = {
      {"during TLS", mute_url, silent, [&] { mute.accept(accepted); }},
      {"awaiting headers", service_.HTTPURL() + "/a", silent,
       [&] { ASSERT_TRUE(service_.WaitForRequests(1)); }},
      {"reading the body", service_.HTTPURL() + "/b", stall,
       [&] { ASSERT_TRUE(service_.WaitForRequests(2)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.RespondAlways(c.reply);
    std::stop_source stop;
    HTTPRequest request = Request(c.url);
    request.timeout = std::chrono::minutes(10);
    auto call = GetAsync(request, stop.get_token());
    c.wait();
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    auto response = call.get();
    // The aim is well under 100 ms; the bound leaves room for a busy machine.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopped_at);
    std::string key = std::string("stop_ms_") + c.name;
    std::replace(key.begin(), key.end(), ' ', '_');
    RecordProperty(key, static_cast<int>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(1));
    if (response) {
      // The header block may or may not have arrived before the stop; once
      // it has, the stop only ends the body.
      EXPECT_STREQ(c.name, "reading the body");
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, std::string("0123456789").substr(0, response->body.size()));
    } else {
      EXPECT_EQ(response.error().message, "Get \"" + c.url + "\": context canceled");
      EXPECT_EQ(response.error().kind, base::ErrorKind::kCanceled);
    }
  }

  std::stop_source stopped;
  stopped.request_stop();
  const int connections = service_.Connections();
  auto response = client_->Get(Request(service_.HTTPURL() + "/a"), stopped.get_token());
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, HasSubstr("context canceled"));
  EXPECT_EQ(response.error().kind, base::ErrorKind::kCanceled);
  EXPECT_EQ(service_.Connections(), connections);
}

TEST(TLSTrustTest, ReadsTheOpenSSLVariables) {
  struct Case {
    const char* file;
    const char* dir;
  };
  for (const Case& c : {Case{"/tmp/ca.pem", "/tmp/certs"}, Case{nullptr, nullptr}}) {
    SetVariable("SSL_CERT_FILE", c.file);
    SetVariable("SSL_CERT_DIR", c.dir);
    const TLSTrust trust = TLSTrust::FromEnvironment();
    EXPECT_EQ(trust.ca_file, c.file ? c.file : "");
    EXPECT_EQ(trust.ca_dir, c.dir ? c.dir : "");
  }
}

}  // namespace
}  // namespace corbastrine::httpclient
