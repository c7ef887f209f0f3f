// The HTTP client on WinHTTP. One session lives as long as the client, so
// its connection pool keeps connections (and their TLS sessions) open
// between calls. Redirects are followed here rather than by WinHTTP so that
// the limits on their number, scheme and the Authorization header are
// exactly ours; gzip is decoded here too, so that the body limit counts
// decoded bytes and a body that never ends is never read in full.
//
// WinHTTP runs in its asynchronous mode: each step waits on a completion,
// the deadline or a stop, so a stop ends a call at once at any stage.
//
// Certificates are verified by WinHTTP against the system's store.
#include <windows.h>
// After windows.h, which leaves it out when lean.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/zlib/inflate_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/httpclient/call_failure.h"
#include "internal/httpclient/http_client.h"
#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/proxy_environment.h"
#include "internal/httpclient/winhttp_request.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/process/environment.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpclient {

namespace {

using Clock = std::chrono::steady_clock;
namespace urls = boost::urls;
namespace zlib = boost::beast::zlib;

// The parts of an absolute http or https URL a request is made from.
struct Target {
  bool secure = false;
  std::string host;  // without the brackets of an IPv6 address
  INTERNET_PORT port = 0;
  std::string path_and_query;
};

base::Result<Target> ParseTarget(const std::string& url) {
  boost::system::result<urls::url_view> parsed = urls::parse_uri(url);
  if (!parsed) return base::Fail("invalid URL");
  const std::string scheme(parsed->scheme());
  if (!IsHTTPScheme(scheme)) return base::Fail("unsupported protocol scheme \"" + scheme + "\"");
  Target target;
  target.secure = text::EqualFoldASCII(scheme, "https");
  target.host = parsed->host_type() == urls::host_type::ipv6
                    ? std::string(parsed->encoded_host_address())
                    : parsed->host();
  if (target.host.empty()) return base::Fail("no host in request URL");
  if (parsed->has_port()) {
    const std::uint16_t port = parsed->port_number();
    if (port == 0) return base::Fail("invalid port in URL");
    target.port = port;
  } else {
    target.port = target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  }
  target.path_and_query =
      parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) {
    target.path_and_query += '?';
    target.path_and_query.append(parsed->encoded_query().data(), parsed->encoded_query().size());
  }
  return target;
}

// A Location value resolved against the URL it came from.
std::optional<std::string> Resolve(const std::string& base, const std::string& location) {
  boost::system::result<urls::url_view> from = urls::parse_uri(base);
  boost::system::result<urls::url_view> to = urls::parse_uri_reference(location);
  if (!from || !to) return std::nullopt;
  urls::url resolved;
  if (!urls::resolve(*from, *to, resolved)) return std::nullopt;
  resolved.remove_fragment();
  return std::string(resolved.buffer());
}

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h != nullptr) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Decodes a gzip body (RFC 1952) piece by piece, as it arrives.
class GzipDecoder {
 public:
  // Appends what `in` decodes to, at most `room` bytes, to `out`. False when
  // the data is not gzip or is corrupt: the body ends there.
  bool Feed(std::string_view in, std::string& out, std::size_t room) {
    if (!header_done_) {
      header_.append(in);
      const std::optional<std::size_t> length = HeaderLength();
      if (!length) return !failed_;
      header_done_ = true;
      const std::string rest = header_.substr(*length);
      header_.clear();
      return Inflate(rest, out, room);
    }
    return Inflate(in, out, room);
  }

 private:
  // The header's length once it is all in; sets failed_ when it cannot be a
  // gzip header.
  std::optional<std::size_t> HeaderLength() {
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(header_[i]); };
    if (header_.size() < 10) return std::nullopt;
    if (byte(0) != 0x1f || byte(1) != 0x8b || byte(2) != 8) {
      failed_ = true;
      return std::nullopt;
    }
    const unsigned flags = byte(3);
    std::size_t at = 10;
    if (flags & 0x04) {  // FEXTRA
      if (header_.size() < at + 2) return std::nullopt;
      at += 2 + (byte(at) | (byte(at + 1) << 8));
    }
    for (unsigned text_flag : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: zero-terminated
      if (!(flags & text_flag)) continue;
      const std::size_t end = header_.find('\0', at);
      if (end == std::string::npos) return std::nullopt;
      at = end + 1;
    }
    if (flags & 0x02) at += 2;  // FHCRC
    if (header_.size() < at) return std::nullopt;
    return at;
  }

  bool Inflate(std::string_view in, std::string& out, std::size_t room) {
    if (ended_) return true;  // the trailer, or bytes past it
    char buf[16 * 1024];
    zlib::z_params zs;
    zs.next_in = in.data();
    zs.avail_in = in.size();
    while (room > 0) {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      boost::beast::error_code ec;
      inflate_.write(zs, zlib::Flush::sync, ec);
      const std::size_t produced = sizeof buf - zs.avail_out;
      out.append(buf, std::min(produced, room));
      room -= std::min(produced, room);
      if (ec == zlib::error::end_of_stream) {
        ended_ = true;
        return true;
      }
      if (ec == zlib::error::need_buffers || (zs.avail_in == 0 && produced < sizeof buf)) {
        return true;
      }
      if (ec) return false;
    }
    return true;
  }

  std::string header_;
  bool header_done_ = false;
  bool failed_ = false;
  bool ended_ = false;
  zlib::inflate_stream inflate_;
};

// What one hop collects.
struct Hop {
  int status = 0;
  std::string location;  // the raw Location value of a redirect
  bool gzip = false;     // the body is gzip-encoded
  std::string retry_after;
  std::string date;
  std::string body;
  std::optional<ProxyInUse> proxy;
  bool IsFollowed() const { return IsRedirect(status) && !location.empty(); }
};

std::wstring QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

std::string TrimmedBlanks(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The request's header block: the caller's fields, less Authorization when
// it must not go to this host, and the offer of gzip.
std::wstring RequestHeaders(const HTTPRequest& request, bool send_authorization) {
  std::wstring headers;
  for (const auto& [name, value] : request.headers) {
    if (!send_authorization && text::EqualFoldASCII(name, "Authorization")) continue;
    headers += platform::Widen(name) + L": " + platform::Widen(value) + L"\r\n";
  }
  headers += L"Accept-Encoding: gzip\r\n";
  return headers;
}

// The proxy the environment names for `target`, as shown: its host and
// port, without credentials.
std::optional<ProxyInUse> ProxyFor(const Target& target) {
  std::optional<std::string> server =
      EnvironmentProxy(target.secure, target.host, platform::GetEnvironmentValue);
  if (!server) return std::nullopt;
  if (const std::size_t at = server->rfind('@'); at != std::string::npos) server->erase(0, at + 1);
  const std::optional<std::string> variable =
      EnvironmentProxyVariable(target.secure, target.host, platform::GetEnvironmentValue);
  return ProxyInUse{.server = *server,
                    .source = variable ? "the environment variable " + *variable
                                       : std::string("the environment")};
}

std::optional<std::int64_t> UnixSeconds(const FILETIME& t) {
  const std::int64_t ticks = (static_cast<std::int64_t>(t.dwHighDateTime) << 32) |
                             static_cast<std::int64_t>(t.dwLowDateTime);
  if (ticks == 0) return std::nullopt;
  return ticks / 10'000'000 - 11'644'473'600LL;  // from 1601 to 1970
}

std::string CertName(PCCERT_CONTEXT cert, DWORD flags) {
  wchar_t name[512] = {};
  if (::CertGetNameStringW(cert, CERT_NAME_RDN_TYPE, flags, nullptr, name, 512) <= 1) return "";
  return platform::Narrow(name);
}

// The server's certificate, as far as the handshake got it.
std::optional<PeerCertificate> ServerCertificate(HINTERNET request) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
      cert == nullptr) {
    return std::nullopt;
  }
  PeerCertificate facts{.subject = CertName(cert, 0),
                        .issuer = CertName(cert, CERT_NAME_ISSUER_FLAG),
                        .not_before = UnixSeconds(cert->pCertInfo->NotBefore),
                        .not_after = UnixSeconds(cert->pCertInfo->NotAfter)};
  ::CertFreeCertificateContext(cert);
  return facts;
}

// The layer a hop failed at, from WinHTTP's error code (and, for TLS, the
// flags its secure-failure notice gave); none for the others.
std::optional<CallFailure> LayerOf(const WinHTTPRequest::Outcome& outcome, const Target& target,
                                   HINTERNET request) {
  CallFailure f;
  f.host = target.host;
  f.port = target.port;
  f.proxy = ProxyFor(target);
  switch (outcome.error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      f.layer = CallFailure::Layer::kNameLookup;
      // With a proxy, WinHTTP looks up the proxy's name alone.
      f.proxy_name = f.proxy.has_value();
      if (f.proxy) f.host = f.proxy->server.substr(0, f.proxy->server.rfind(':'));
      return f;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      f.layer = f.proxy ? CallFailure::Layer::kProxy : CallFailure::Layer::kConnect;
      f.proxy_unreachable = f.proxy.has_value();
      return f;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      break;
    default:
      return std::nullopt;
  }
  f.layer = CallFailure::Layer::kTLS;
  f.certificate = ServerCertificate(request);
  const DWORD flags = outcome.secure_flags;
  if (outcome.error == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
      (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) {
    // WinHTTP says only that the dates do not fit: which end, the
    // certificate's dates tell.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const bool early =
        f.certificate && f.certificate->not_before && *f.certificate->not_before > now;
    f.tls = early ? CallFailure::TLS::kNotYetValid : CallFailure::TLS::kExpired;
  } else if (outcome.error == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
             (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) {
    f.tls = CallFailure::TLS::kWrongName;
  } else if (outcome.error == ERROR_WINHTTP_SECURE_INVALID_CA ||
             outcome.error == ERROR_WINHTTP_SECURE_INVALID_CERT ||
             outcome.error == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
             outcome.error == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE ||
             (flags &
              (WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED |
               WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)) != 0) {
    f.tls = CallFailure::TLS::kUntrusted;
  } else {
    f.tls = CallFailure::TLS::kHandshake;
  }
  return f;
}

// Why a hop ended without a response.
base::Error Failure(const WinHTTPRequest::Outcome& outcome, Clock::time_point deadline,
                    const std::stop_token& stop, const Target& target, HINTERNET request) {
  if (outcome.end == WinHTTPRequest::End::kCanceled || stop.stop_requested()) return Canceled();
  // WinHTTP's own timeouts end a call at the deadline too, and wine then
  // reports the socket's error (10060) rather than a WinHTTP timeout.
  if (outcome.end == WinHTTPRequest::End::kTimedOut || outcome.error == ERROR_WINHTTP_TIMEOUT ||
      Clock::now() >= deadline) {
    return TimedOut();
  }
  if (outcome.error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE) {
    return base::Error{"malformed HTTP response"};
  }
  base::Error error{platform::SystemErrorText(outcome.error)};
  if (std::optional<CallFailure> layer = LayerOf(outcome, target, request)) {
    error.detail = std::make_shared<const CallFailure>(std::move(*layer));
  }
  return error;
}

// The status, the Location of a redirect and the body's encoding, once the
// header block is in. False when there is no status to read.
bool ReadHead(HINTERNET request, Hop& hop) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return false;
  }
  hop.status = static_cast<int>(status);
  if (IsRedirect(hop.status)) {
    hop.location = TrimmedBlanks(platform::Narrow(QueryHeader(request, WINHTTP_QUERY_LOCATION)));
  }
  hop.retry_after = TrimmedBlanks(platform::Narrow(QueryHeader(request, WINHTTP_QUERY_RETRY_AFTER)))
                        .substr(0, kShortFieldLimit);
  hop.date = TrimmedBlanks(platform::Narrow(QueryHeader(request, WINHTTP_QUERY_DATE)))
                 .substr(0, kShortFieldLimit);
  hop.gzip = text::EqualFoldASCII(
      platform::Narrow(QueryHeader(request, WINHTTP_QUERY_CONTENT_ENCODING)), "gzip");
  return true;
}

// The body, decoded, up to its limit (a redirect's is read only to keep the
// connection and then dropped). A failure, the deadline or a stop while
// reading it only ends it.
void ReadBody(WinHTTPRequest& call, std::size_t body_limit, Hop& hop) {
  std::string discarded;
  std::string& out = hop.IsFollowed() ? discarded : hop.body;
  const std::size_t limit = hop.IsFollowed() ? kRedirectBodyLimit : body_limit;
  GzipDecoder decoder;
  while (out.size() < limit) {
    // Waits for some bytes and reads just those: a read of more than has
    // arrived would wait for the rest and lose what came when it fails.
    const WinHTTPRequest::Outcome available = call.QueryDataAvailable();
    if (!available.done()) return;
    if (available.count == 0) {
      // A read at the end lets WinHTTP see the body done and keep the
      // connection for the next call; wine does not otherwise for a
      // response without a body, such as 204.
      (void)call.Read(WinHTTPRequest::kBufferSize);
      return;
    }
    const WinHTTPRequest::Outcome read = call.Read(available.count);
    if (!read.done() || read.count == 0) return;
    const std::string_view data = call.Data(read.count);
    const std::size_t room = limit - out.size();
    if (!hop.gzip) {
      out.append(data.substr(0, room));
    } else if (!decoder.Feed(data, out, room)) {
      return;
    }
  }
}

class WinHTTPClient final : public HTTPClient {
 public:
  WinHTTPClient() { Open(); }

  TLSHandshakes Handshakes() const override {
    return {.full = full_handshakes_.load(), .resumed = resumed_handshakes_.load()};
  }

  // The session's kept connections go with it. Schannel's cache of TLS
  // sessions is the process's, keyed by server name and port, so what it
  // keeps is still never offered to another host or port.
  void Forget() override {
    session_.reset();
    Open();
  }

  // One WinHTTP session for the client's life: its connections are kept
  // between calls, and a connection made again after one was lost resumes
  // its TLS session from Schannel's cache.
  void Open() {
    // The system's proxy settings, automatic configuration included; older
    // systems know only the WinHTTP-wide ones. Asynchronous, so that a stop
    // need not wait for WinHTTP to give up a call.
    session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                 WINHTTP_FLAG_ASYNC));
    if (!session_) {
      session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                   WINHTTP_FLAG_ASYNC));
    }
    if (session_ && !WinHTTPRequest::Listen(session_.get())) session_.reset();
    if (session_) {
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
      if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                              sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // before TLS 1.3 was known
        ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                           sizeof protocols);
      }
    }
  }

  base::Result<HTTPResponse> Get(const HTTPRequest& request, std::stop_token stop) override {
    if (!session_) return std::unexpected(Describe(request.url, "cannot create HTTP client"));
    const Clock::time_point deadline = Clock::now() + request.timeout;
    const auto destination = [](const std::string& url) -> base::Result<HopDestination> {
      base::Result<Target> target = ParseTarget(url);
      if (!target) return std::unexpected(target.error());
      return HopDestination{.secure = target->secure, .host = std::move(target->host)};
    };
    return FollowRedirects(
        request, destination,
        [&](const std::string& url, bool send_authorization) -> base::Result<HopOutcome> {
          base::Result<Target> target = ParseTarget(url);
          if (!target) return std::unexpected(target.error());
          base::Result<Hop> hop = Perform(*target, request, send_authorization, deadline, stop);
          if (!hop) return std::unexpected(hop.error());
          HopOutcome outcome;
          outcome.response.status = hop->status;
          outcome.response.retry_after = std::move(hop->retry_after);
          outcome.response.date = std::move(hop->date);
          outcome.response.proxy = std::move(hop->proxy);
          if (!hop->IsFollowed()) {
            outcome.response.body = std::move(hop->body);
          } else if (std::optional<std::string> next = Resolve(url, hop->location)) {
            outcome.next = std::move(*next);
          }
          return outcome;
        });
  }

 private:
  // One request and its response, without following a redirect. Fails when
  // no response arrived.
  base::Result<Hop> Perform(const Target& target, const HTTPRequest& request,
                            bool send_authorization, Clock::time_point deadline,
                            const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(Canceled());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(TimedOut());

    Internet connection(
        ::WinHttpConnect(session_.get(), platform::Widen(target.host).c_str(), target.port, 0));
    if (!connection) return base::Fail(platform::SystemErrorText(::GetLastError()));
    base::Result<std::unique_ptr<WinHTTPRequest>> call =
        OpenRequest(connection.get(), target, left, deadline, stop);
    if (!call) return std::unexpected(call.error());

    WinHTTPRequest::Outcome head = (*call)->Send(RequestHeaders(request, send_authorization));
    if (head.done()) head = (*call)->ReceiveResponse();
    if (!head.done()) {
      return std::unexpected(Failure(head, deadline, stop, target, (*call)->handle()));
    }
    CountHandshake((*call)->handle(), target.secure);
    Hop hop;
    hop.proxy = ProxyFor(target);
    if (!ReadHead((*call)->handle(), hop)) return base::Fail("malformed HTTP response");
    ReadBody(**call, request.body_limit, hop);
    return hop;
  }

  // A GET of `target` on `connection`, set up as every hop's is, that waits
  // until `deadline` at the longest.
  static base::Result<std::unique_ptr<WinHTTPRequest>> OpenRequest(HINTERNET connection,
                                                                   const Target& target,
                                                                   std::chrono::milliseconds left,
                                                                   Clock::time_point deadline,
                                                                   const std::stop_token& stop) {
    // The path and query are sent exactly as the URL has them.
    HINTERNET raw =
        ::WinHttpOpenRequest(connection, L"GET", platform::Widen(target.path_and_query).c_str(),
                             nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             (target.secure ? WINHTTP_FLAG_SECURE : 0) |
                                 WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (raw == nullptr) return base::Fail(platform::SystemErrorText(::GetLastError()));

    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(raw, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // No cookies kept, no redirect followed and no Windows credentials
    // offered to whoever asks for them.
    DWORD disabled =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    ::WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    if (std::optional<std::string> proxy =
            EnvironmentProxy(target.secure, target.host, platform::GetEnvironmentValue)) {
      std::wstring server = platform::Widen(*proxy);
      WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.data(), nullptr};
      ::WinHttpSetOption(raw, WINHTTP_OPTION_PROXY, &info, sizeof info);
    }
    // The waits bound the whole call; WinHTTP's own limits (of which wine
    // applies only the receive-response one) end what it still does after a
    // wait has given up on it.
    const int left_ms = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
    ::WinHttpSetTimeouts(raw, left_ms, left_ms, left_ms, left_ms);
    DWORD response_ms = static_cast<DWORD>(left_ms);
    ::WinHttpSetOption(raw, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                       sizeof response_ms);

    std::unique_ptr<WinHTTPRequest> call = WinHTTPRequest::Adopt(raw, deadline, stop);
    if (!call) return base::Fail("cannot set up the request");
    return call;
  }

  // Counts the handshake of a new TLS connection that `request` made, where
  // WinHTTP tells (Windows 10 1607 and later; not wine).
  void CountHandshake(HINTERNET request, bool secure) {
    WINHTTP_REQUEST_STATS stats{};
    DWORD size = sizeof stats;
    if (!secure || !::WinHttpQueryOption(request, WINHTTP_OPTION_REQUEST_STATS, &stats, &size)) {
      return;
    }
    if ((stats.ullFlags & WINHTTP_REQUEST_STAT_FLAG_FIRST_REQUEST) == 0) return;
    if ((stats.ullFlags & WINHTTP_REQUEST_STAT_FLAG_TLS_SESSION_RESUMPTION) != 0) {
      ++resumed_handshakes_;
    } else {
      ++full_handshakes_;
    }
  }

  Internet session_;
  std::atomic<std::uint64_t> full_handshakes_{0};
  std::atomic<std::uint64_t> resumed_handshakes_{0};
};

}  // namespace

// WinHTTP checks certificates against the system's store; the OpenSSL
// variables name files it has no use for.
TLSTrust TLSTrust::FromEnvironment() {
  TLSTrust trust;
  if (std::optional<std::string> file = platform::GetEnvironmentValue("SSL_CERT_FILE"))
    trust.ca_file = *file;
  if (std::optional<std::string> dir = platform::GetEnvironmentValue("SSL_CERT_DIR"))
    trust.ca_dir = *dir;
  return trust;
}

std::unique_ptr<HTTPClient> NewHTTPClient(TLSTrust /*trust*/) {
  return std::make_unique<WinHTTPClient>();
}

}  // namespace corbastrine::httpclient
