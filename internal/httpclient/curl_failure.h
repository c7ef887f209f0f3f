// Which layer of a libcurl hop failed (see call_failure.h), read from
// libcurl's result code and transfer facts, and from the server's
// certificate as OpenSSL's verification met it during the handshake.
//
// Example:
//   TLSCapture tls{.host = "jobs.example"};
//   CaptureCertificate(easy, &tls);          // before the transfer
//   ... run it ...
//   ForgetCapture(easy);                     // before the handle leaves the multi handle
//   std::optional<CallFailure> f = HopFailure({.easy = easy, .code = code, ...});
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/httpclient/call_failure.h"
#include "internal/httpclient/curl_route.h"

namespace corbastrine::httpclient {

// What the handshake showed of the server's certificate.
struct TLSCapture {
  std::string host;  // the name the certificate is asked for
  std::optional<PeerCertificate> leaf = {};
  bool name_matches = true;
  int verify_error = 0;  // OpenSSL's first verification error; 0 for none
  // The client's own setup of each new TLS context, run after the capture's:
  // libcurl takes one such function per transfer.
  curl_ssl_ctx_callback also = nullptr;
};

// Has the verification of every handshake `easy` makes fill `capture`,
// which must outlive the transfer.
void CaptureCertificate(CURL* easy, TLSCapture* capture);
// Leaves the capture behind: a kept connection's later use makes no
// handshake, but must not reach a capture that is gone.
void ForgetCapture(CURL* easy);

struct FailedHop {
  CURL* easy = nullptr;
  CURLcode code = CURLE_OK;
  bool timed_out = false;  // ended at the call's deadline
  const HopRoute* route = nullptr;
  std::string host;  // the hop's target host, as in its URL
  long port = 0;
  std::vector<std::string> addresses = {};  // of the first name the hop connects to
  const TLSCapture* tls = nullptr;
};

// The layer the hop failed at and what it tried; none when it is none of
// those call_failure.h names (a timeout once connected, a reply cut short).
std::optional<CallFailure> HopFailure(const FailedHop& hop);

// The proxy of `route`, as shown; none when it goes straight.
std::optional<ProxyInUse> ProxyOf(const HopRoute& route);

}  // namespace corbastrine::httpclient
