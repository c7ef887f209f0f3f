// A stand-in for the remote job service: a real HTTP and HTTPS server on
// 127.0.0.1 (ports chosen by the system) whose replies the test scripts and
// whose requests it reads back. The HTTPS side presents a certificate from a
// throwaway certificate authority made for this instance; pass CAFile() to
// the client as its trust.
//
// Example:
//   JobService service;
//   service.RespondAlways(Reply::JSON(R"({"jobId":"j-1"})"));
//   ... point the client at service.HTTPSURL() + "/worker/next" ...
//   ASSERT_TRUE(service.WaitForRequests(1));
//   EXPECT_EQ(service.Requests()[0].Header("Accept"), "application/json");
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corbastrine::test_support {

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = false;  // arrived on the HTTPS port

  // The first value of a header, by case-insensitive name; "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// How the service answers one request.
struct Reply {
  enum class Mode {
    kNormal,
    // Reads the request and never writes anything.
    kNeverAnswer,
    // Sends the header block (announcing the whole body) and half the body,
    // then resets the connection.
    kResetMidBody,
    // Sends the header block and half the body, then goes quiet.
    kStallMidBody,
    // Sends `body` (or, when empty, zeros) over and over in a chunked body
    // until the client goes away.
    kEndlessBody,
  };

  int status = 204;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body goes out gzip-compressed, with "Content-Encoding: gzip".
  bool gzip = false;
  // Waited before the header block is sent.
  std::chrono::milliseconds delay{0};
  Mode mode = Mode::kNormal;

  static Reply Status(int status, std::string body = {});
  static Reply JSON(std::string body);
  static Reply Redirect(int status, std::string location);
};

// The HTTPS side's certificate, to make a handshake fail on purpose.
struct ServerCertificate {
  // Its validity, from now.
  std::chrono::seconds not_before{-3600};
  std::chrono::seconds not_after{7 * 24 * 3600};
  // The names it is for (an X.509 subjectAltName value).
  std::string names = "DNS:localhost,IP:127.0.0.1";
};

class JobService {
 public:
  // Listens at once on both ports; answers 204 until told otherwise.
  JobService() : JobService(ServerCertificate{}) {}
  explicit JobService(const ServerCertificate& certificate);
  // Closes every connection, ends every pending delay and joins its thread.
  ~JobService();
  JobService(const JobService&) = delete;
  JobService& operator=(const JobService&) = delete;

  // "http://<host>:<port>" and "https://<host>:<port>". The certificate
  // holds both "127.0.0.1" and "localhost", which tests use as two hosts.
  std::string HTTPURL(std::string_view host = "127.0.0.1") const;
  std::string HTTPSURL(std::string_view host = "127.0.0.1") const;
  // PEM file of the authority that signed the HTTPS certificate.
  const std::string& CAFile() const;

  // Decides each reply; called on the service's thread, one at a time.
  void Respond(std::function<Reply(const RecordedRequest&)> handler);
  void RespondAlways(Reply reply);

  std::vector<RecordedRequest> Requests() const;
  // Waits until at least `n` requests have arrived; false when `timeout`
  // passes first.
  [[nodiscard]] bool WaitForRequests(std::size_t n,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Connections accepted on either port, and TLS handshakes completed.
  int Connections() const;
  // Waits until at least `n` connections have been accepted.
  [[nodiscard]] bool WaitForConnections(
      int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int TLSHandshakes() const;
  // Of those, the ones that resumed an earlier session (the service issues
  // session tickets, under keys it keeps for its life).
  int ResumedTLSHandshakes() const;

  // Whether the HTTPS side serves: it is built on OpenSSL, which the Windows
  // build of the tests lacks. Without it the HTTPS port closes every
  // connection unanswered and CAFile() is empty.
  static bool HasHttps();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `data` in the gzip format (RFC 1952).
std::string Gzip(std::string_view data);

}  // namespace corbastrine::test_support
