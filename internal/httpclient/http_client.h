// The HTTP client of the job-service exchange, behind an interface of our
// own so that each platform brings its own implementation.
//
// Example:
//   auto client = httpclient::NewHTTPClient();
//   HTTPRequest req{.url = "https://jobs.example/worker/next?nodeId=a&mode=cpu",
//                   .headers = {{"Accept", "application/json"}}};
//   base::Result<HTTPResponse> r = client->Get(req, stop_token);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace corbastrine::httpclient {

struct HTTPRequest {
  std::string url;
  // Sent as given, in order. An "Authorization" header is sent only to the
  // first URL's host and its subdomains, never after a redirect elsewhere,
  // and never over plain http once the call began on https.
  std::vector<std::pair<std::string, std::string>> headers;
  // Covers connecting, redirects, the response headers and the body.
  std::chrono::milliseconds timeout{20000};
  // Bytes of (decoded) body kept; the rest is not read.
  std::size_t body_limit = 1 << 20;
};

// The proxy a call went through, and where it was named.
struct ProxyInUse {
  std::string server;  // "host:port", without credentials
  // Where it was named: "the environment variable https_proxy", "the
  // system's proxy settings".
  std::string source;
};

struct HTTPResponse {
  int status = 0;
  // The body up to the limit. A failure while reading it (time limit,
  // cancellation, reset) ends it early and is otherwise not reported.
  std::string body;
  // The reply's Retry-After and Date fields as sent, blanks trimmed; empty
  // when absent. The service's wishes and its clock are read from them.
  std::string retry_after = {};
  std::string date = {};
  // The proxy the final request went through; none when it went straight.
  std::optional<ProxyInUse> proxy = {};
};

// Where trusted certificate authorities come from. Empty members keep the
// system's defaults.
struct TLSTrust {
  std::string ca_file;
  std::string ca_dir;
  // SSL_CERT_FILE and SSL_CERT_DIR when set, as OpenSSL-based tools read them.
  static TLSTrust FromEnvironment();
};

// TLS handshakes a client has completed since it was made, by whether they
// resumed an earlier session (a TLS 1.3 ticket or a TLS 1.2 session id) or
// were full ones.
struct TLSHandshakes {
  std::uint64_t full = 0;
  std::uint64_t resumed = 0;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // The handshakes counted so far; any thread may ask. Zero where the
  // platform cannot tell.
  virtual TLSHandshakes Handshakes() const { return {}; }
  // Drops every kept connection and TLS session, so that the next call
  // starts afresh (the job service's address changed). Not while a call
  // runs.
  virtual void Forget() {}

  // Sends a GET without a body, following at most 10 redirects and only to
  // http and https URLs, offering gzip and decoding it, storing no cookies and
  // taking proxies from the environment. Connections are kept for reuse by
  // later calls on the same client.
  //
  // Fails, without a response, when no response arrived: the URL cannot be
  // used, name resolution, connection, TLS, the time limit, too many
  // redirects, or `stop` was requested (which aborts at once, at any stage;
  // the error is then Canceled() of http_rules.h,
  // of kind kCanceled). Calls on one client must not overlap.
  //
  // A name lookup cannot be cut short, and one a call gives up on (stop or
  // time limit) goes on until the system's resolver gives up. On Linux the
  // client then starts no other: while it runs, a call that needs the same
  // name waits for it (within its own time limit), and one that needs
  // another name fails at once ("name lookup for <name> still in progress"),
  // so abandoned calls never hold more than one thread between them.
  // Connections kept from earlier calls need no lookup. On Windows, WinHTTP
  // looks names up within the system, bounded by the call's time limit.
  [[nodiscard]] virtual base::Result<HTTPResponse> Get(const HTTPRequest& request,
                                                       std::stop_token stop) = 0;
};

[[nodiscard]] std::unique_ptr<HTTPClient> NewHTTPClient(
    TLSTrust trust = TLSTrust::FromEnvironment());

}  // namespace corbastrine::httpclient
