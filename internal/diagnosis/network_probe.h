// The network layers of a connection check, each tried on its own and
// bounded by a deadline: the name's addresses, a TCP connection to one, and
// a TLS handshake (through a proxy's tunnel when one is in effect) that
// reports the server's certificate and whether the client's trust accepts it.
//
// Example:
//   base::Result<std::vector<std::string>> a = LookUpAddresses("jobs.example", deadline);
//   base::Result<std::chrono::microseconds> took = TimeConnect("192.0.2.7", 443, deadline);
//   base::Result<TLSFacts> tls = CheckTLS({.address = "192.0.2.7", .port = 443,
//                                          .server_name = "jobs.example"}, trust, deadline);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpclient/http_client.h"

namespace corbastrine::diagnosis {

using Clock = std::chrono::steady_clock;

// The addresses of `host` as the system's resolver gives them (numeric, IPv6
// without brackets). Fails when the name does not resolve or at `deadline`.
[[nodiscard]] base::Result<std::vector<std::string>> LookUpAddresses(const std::string& host,
                                                                     Clock::time_point deadline);

// How long a TCP connection to `address`:`port` took to open; it is closed
// at once. Fails when refused, unreachable, or not open by `deadline`.
[[nodiscard]] base::Result<std::chrono::microseconds> TimeConnect(const std::string& address,
                                                                  std::uint16_t port,
                                                                  Clock::time_point deadline);

struct TLSPath {
  // Where the TCP connection goes: the server, or the proxy.
  std::string address;
  std::uint16_t port = 0;
  // The name the certificate must hold (a name or an IP literal) and, through
  // a proxy, the port asked for in its CONNECT.
  std::string server_name;
  std::uint16_t server_port = 0;
  bool via_proxy = false;
  // "Basic ..." for the proxy, when its URL holds credentials; sent to the
  // proxy only, never shown.
  std::string proxy_authorization = {};
};

struct TLSFacts {
  std::string protocol;  // "TLSv1.3"
  std::string subject;
  std::string issuer;
  std::string not_before;  // RFC 3339, UTC
  std::string not_after;
  bool verified = false;
  // Why verification failed, in OpenSSL's (or the system's) words.
  std::string verify_error = {};
  // The failure is one of the machine's clock: not yet valid, or expired.
  bool clock_explains = false;
};

// The handshake's facts, whether or not the certificate is trusted. On
// Windows the handshake is WinHTTP's, with the system's proxy settings and
// store (`trust` is not used): it connects to `server_name` itself, and
// through `address`:`port` when `via_proxy`. Fails
// when no handshake completes (the proxy refused its tunnel: a message
// starting "proxy: "), at `deadline` included.
[[nodiscard]] base::Result<TLSFacts> CheckTLS(const TLSPath& path,
                                              const httpclient::TLSTrust& trust,
                                              Clock::time_point deadline);

}  // namespace corbastrine::diagnosis
