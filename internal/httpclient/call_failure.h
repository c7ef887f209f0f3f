// Which layer of a call failed and what it tried there, as both clients
// report it alongside a failure's message (base::Error::detail): decided
// where the library's own codes are read, so that nobody has to read its
// text to explain a failure. Holds no credential: a proxy is kept as its
// host and port, a URL not at all.
//
// Example:
//   if (const CallFailure* f = FailureOf(error); f && f->layer == Layer::kNameLookup) {
//     ... "the name " + f->host + " does not resolve" ...
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpclient/http_client.h"

namespace corbastrine::httpclient {

// The server's certificate as the handshake met it.
struct PeerCertificate {
  std::string subject;
  std::string issuer;
  // Unix seconds.
  std::optional<std::int64_t> not_before = {};
  std::optional<std::int64_t> not_after = {};
};

struct CallFailure final : base::ErrorDetail {
  enum class Layer : std::uint8_t {
    kNameLookup,  // a name did not resolve (the service's, or the proxy's)
    kConnect,     // no connection to the service
    kProxy,       // the proxy: unreachable, refused the tunnel, or sent no usable reply
    kTLS,         // the handshake with the service
  };
  enum class Connect : std::uint8_t { kRefused, kUnreachable, kTimedOut, kOther };
  enum class TLS : std::uint8_t { kUntrusted, kExpired, kNotYetValid, kWrongName, kHandshake };

  Layer layer = Layer::kConnect;
  // The name looked up, or the host connected to, or the name the
  // certificate was asked for.
  std::string host;
  long port = 0;
  // kNameLookup: whether the name was the proxy's.
  bool proxy_name = false;
  // kConnect, and kProxy when the proxy could not be reached.
  Connect connect = Connect::kOther;
  std::vector<std::string> addresses;  // those tried, when known
  // kProxy (and any layer reached through one).
  std::optional<ProxyInUse> proxy;
  int proxy_status = 0;  // the proxy's answer to the tunnel; 0 when none came
  bool proxy_unreachable = false;
  // kTLS.
  TLS tls = TLS::kHandshake;
  std::optional<PeerCertificate> certificate;
};

// The facts `error` carries, when a client gave it any.
inline const CallFailure* FailureOf(const base::Error& error) {
  return dynamic_cast<const CallFailure*>(error.detail.get());
}

// `message` with `failure` as its detail.
inline base::Error WithFailure(std::string message, CallFailure failure) {
  return base::Error{std::move(message), base::ErrorKind::kUnknown,
                     std::make_shared<const CallFailure>(std::move(failure))};
}

}  // namespace corbastrine::httpclient
