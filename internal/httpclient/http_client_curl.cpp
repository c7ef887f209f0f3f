// The HTTP client on libcurl. One multi handle lives as long as the client,
// so its connection cache keeps connections (and their TLS sessions) open
// between calls; each hop of a call is one easy handle on it. Redirects are
// followed here rather than by libcurl so that the limits on their number,
// scheme and the Authorization header are exactly ours.
//
// Host names are looked up by the client (NameLookup: at most one lookup
// running, however many calls gave up on one) and handed to libcurl's cache
// of names, never by libcurl itself, whose lookups each take a thread that
// nobody can stop. A hop first runs without looking anything up, so that a
// kept connection needs no lookup at all; when libcurl has to look a name up,
// it is refused, the client looks up the hop's names and runs the hop again.
// The proxy is chosen here, from the same variables libcurl would read, so
// that which names a hop needs is known (see curl_route.h).
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpclient/call_failure.h"
#include "internal/httpclient/curl_failure.h"
#include "internal/httpclient/curl_route.h"
#include "internal/httpclient/curl_url.h"
#include "internal/httpclient/http_client.h"
#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/name_lookup.h"
#include "internal/platform/process/environment.h"
#include "internal/text/ascii.h"

namespace corbastrine::httpclient {

namespace {

using Clock = std::chrono::steady_clock;

void InitCurlOnce() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

// Where an absolute http or https URL leads.
base::Result<HopDestination> DestinationOf(const std::string& url) {
  CurlURL parsed = ParseCurlURL(url);
  if (!parsed) return base::Fail("invalid URL");
  CurlString scheme = GetCurlURLPart(parsed.get(), CURLUPART_SCHEME);
  const std::string_view s = scheme ? scheme.get() : "";
  if (!IsHTTPScheme(s)) {
    return base::Fail("unsupported protocol scheme \"" + std::string(s) + "\"");
  }
  CurlString host = GetCurlURLPart(parsed.get(), CURLUPART_HOST);
  if (!host || *host == '\0') return base::Fail("no host in request URL");
  return HopDestination{.secure = text::EqualFoldASCII(s, "https"), .host = host.get()};
}

// What one hop collects through libcurl's callbacks.
struct Hop {
  CURL* easy = nullptr;
  std::size_t body_limit = 0;
  // The header block being read; interim (1xx) blocks are passed over.
  bool block_has_location = false;
  // Set when a final response's header block is complete.
  bool response = false;
  // Set when a status line held no three-digit status; the transfer ends.
  bool malformed = false;
  int status = 0;
  bool has_location = false;
  // Of the header block being read, then of the final response.
  std::string block_retry_after;
  std::string block_date;
  std::string retry_after;
  std::string date;
  std::string body;
  std::size_t body_read = 0;
  // Lookups libcurl may still make itself: of IPv6 addresses, which take no
  // thread. Any other is refused, and noted.
  int own_lookups = 0;
  bool lookup_refused = false;
  // The TLS handshake of a new connection this hop made, once made.
  enum class Handshake { kNone, kFull, kResumed };
  Handshake handshake = Handshake::kNone;
  bool IsFollowed() const { return IsRedirect(status) && has_location; }
};

// Called by libcurl before it looks a name up itself (it does not say which),
// which would take a thread of its own.
int OnResolverStart(void* /*resolver*/, void* /*reserved*/, void* user) {
  auto* hop = static_cast<Hop*>(user);
  if (hop->own_lookups > 0) {
    --hop->own_lookups;
    return 0;
  }
  hop->lookup_refused = true;
  return 1;
}

// The value of header line `line` when it is field `name` (given in lower
// case), blanks and the line's end trimmed. Kept to a short length: the
// fields read this way are numbers and dates.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !text::EqualFoldASCII(line.substr(0, name.size()), name)) {
    return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::string_view();
  value.remove_prefix(first);
  value = value.substr(0, value.find_last_not_of(" \t\r\n") + 1);
  return value.substr(0, kShortFieldLimit);
}

// Called by libcurl once the hop's connection is ready, before the request
// goes out: a new connection's TLS handshake is over by then.
int OnConnected(void* user, char* /*primary_ip*/, char* /*local_ip*/, int /*primary_port*/,
                int /*local_port*/) {
  auto* hop = static_cast<Hop*>(user);
  long connects = 0;
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(hop->easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0 &&
      curl_easy_getinfo(hop->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
      info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
    hop->handshake = SSL_session_reused(static_cast<SSL*>(info->internals)) == 1
                         ? Hop::Handshake::kResumed
                         : Hop::Handshake::kFull;
  }
  return CURL_PREREQFUNC_OK;
}

// libcurl's own keeper of new TLS sessions, as it sets it on each
// connection's context (the same function for all).
using NewSessionKeeper = int (*)(SSL*, SSL_SESSION*);
std::atomic<NewSessionKeeper> g_curl_keeper{nullptr};

// Hands libcurl's store a copy of each new session instead of the one the
// connection holds. OpenSSL marks a connection's session unfit to resume
// when the connection ends without a clean TLS close, as libcurl's HTTP/2
// connections to a restarted service end, and with it the very object
// libcurl kept, which libcurl then offers in vain: over HTTP/2 every
// reconnection after a restart was a full handshake.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  const NewSessionKeeper keeper = g_curl_keeper.load();
  SSL_SESSION* copy = keeper != nullptr ? SSL_SESSION_dup(session) : nullptr;
  if (copy == nullptr) return 0;
  // 1: the keeper took the copy's reference.
  if (keeper(ssl, copy) == 0) SSL_SESSION_free(copy);
  return 0;  // the connection's own reference stays OpenSSL's
}

// Called by libcurl with each new connection's TLS context, once libcurl
// has set it up.
CURLcode OnTLSContext(CURL* /*easy*/, void* context, void* /*user*/) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  const NewSessionKeeper keeper = SSL_CTX_sess_get_new_cb(ctx);
  if (keeper != nullptr && keeper != OnNewSession) {
    g_curl_keeper.store(keeper);
    SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
  }
  return CURLE_OK;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  if (hop->response) return line.size();  // trailers
  if (line.size() > 9 && text::EqualFoldASCII(line.substr(0, 9), "location:")) {
    hop->block_has_location = line.find_first_not_of(" \t\r\n", 9) != std::string_view::npos;
  } else if (std::optional<std::string_view> v = FieldValue(line, "retry-after")) {
    hop->block_retry_after = *v;
  } else if (std::optional<std::string_view> v = FieldValue(line, "date")) {
    hop->block_date = *v;
  } else if (line == "\r\n" || line == "\n") {
    // The status as libcurl read it from the block's status line: the one it
    // frames the body by. Reading the line again here could disagree with it
    // on a malformed line.
    long status = 0;
    if (curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 100 ||
        status > 999) {
      // libcurl passes some status lines with more digits than a status has.
      hop->malformed = true;
      return 0;
    }
    if (status >= 200) {
      hop->response = true;
      hop->status = static_cast<int>(status);
      hop->has_location = hop->block_has_location;
      hop->retry_after = std::move(hop->block_retry_after);
      hop->date = std::move(hop->block_date);
    }
    hop->block_has_location = false;
    hop->block_retry_after.clear();
    hop->block_date.clear();
  }
  return line.size();
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  const std::size_t limit = hop->IsFollowed() ? kRedirectBodyLimit : hop->body_limit;
  const std::size_t room = limit - std::min(limit, hop->body_read);
  const std::size_t kept = std::min(n, room);
  if (!hop->IsFollowed()) hop->body.append(data, kept);
  hop->body_read += kept;
  // Anything short of n stops the transfer: the rest is never read, and a
  // compressed body is inflated no further.
  return kept == n ? n : 0;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// `lines` as a libcurl list.
base::Result<SlistPtr> ListOf(const std::vector<std::string>& lines) {
  SlistPtr list;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return base::Fail("out of memory");
    (void)list.release();
    list.reset(grown);
  }
  return list;
}

// The request's header lines as libcurl takes them; Authorization only when
// it may go to this hop's destination.
base::Result<SlistPtr> HeaderList(const HTTPRequest& request, bool send_authorization) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (!send_authorization && text::EqualFoldASCII(name, "Authorization")) continue;
    // "Name;" is libcurl's way to send a header with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return ListOf(lines);
}

// The absolute URL a finished redirect response points at; empty when
// libcurl has none.
std::string RedirectTarget(CURL* e) {
  char* target = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
    return "";
  }
  return target;
}

struct HopResult {
  Hop hop;
  std::string location;  // the absolute URL to follow, when followed
  std::optional<ProxyInUse> proxy;
};

// What a hop's names came to: the entries for libcurl's cache, and the
// addresses of the first name, which it connects to first.
struct Resolved {
  std::vector<std::string> entries;
  std::vector<std::string> first;
};

class CurlHTTPClient final : public HTTPClient {
 public:
  explicit CurlHTTPClient(TLSTrust trust) : trust_(std::move(trust)) {
    InitCurlOnce();
    Open();
  }

  ~CurlHTTPClient() override { Close(); }

  TLSHandshakes Handshakes() const override {
    return {.full = full_handshakes_.load(), .resumed = resumed_handshakes_.load()};
  }

  void Forget() override {
    Close();
    Open();
  }

  base::Result<HTTPResponse> Get(const HTTPRequest& request, std::stop_token stop) override {
    if (multi_ == nullptr)
      return std::unexpected(Describe(request.url, "cannot create HTTP client"));
    const Clock::time_point deadline = Clock::now() + request.timeout;
    return FollowRedirects(
        request, DestinationOf,
        [&](const std::string& url, bool send_authorization) -> base::Result<HopOutcome> {
          base::Result<HopResult> hop = Perform(url, request, send_authorization, deadline, stop);
          if (!hop) return std::unexpected(hop.error());
          HopOutcome outcome;
          outcome.response.status = hop->hop.status;
          outcome.response.retry_after = std::move(hop->hop.retry_after);
          outcome.response.date = std::move(hop->hop.date);
          outcome.response.proxy = std::move(hop->proxy);
          if (hop->hop.IsFollowed() && !hop->location.empty()) {
            outcome.next = std::move(hop->location);
          } else {
            outcome.response.body = std::move(hop->hop.body);
          }
          return outcome;
        });
  }

 private:
  // The connection cache and the store of TLS sessions, shared by every
  // transfer, so that a connection lost between calls is made again with
  // the session it had.
  void Open() {
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    // Calls never overlap, so the share needs no locks.
    if (share_ != nullptr) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // The connections first: closing one may still reach for the share.
  void Close() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (share_ != nullptr) curl_share_cleanup(share_);
    multi_ = nullptr;
    share_ = nullptr;
  }

  // One request and its response, without following a redirect. Fails when
  // no response arrived.
  base::Result<HopResult> Perform(const std::string& url, const HTTPRequest& request,
                                  bool send_authorization, Clock::time_point deadline,
                                  const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(Canceled());
    base::Result<HopRoute> route = RouteOf(url, platform::GetEnvironmentValue);
    if (!route) return std::unexpected(route.error());
    // libcurl tells TLS sessions apart by host and port, not by the proxy
    // they went through: a change of proxy starts afresh.
    if (route->proxy != proxy_) {
      if (proxy_) Forget();
      proxy_ = route->proxy;
    }
    if (multi_ == nullptr) return base::Fail("cannot create HTTP client");

    Resolved resolved;
    int own_lookups = 0;
    for (const HopName& name : route->names) {
      if (name.kind == HopName::Kind::kIPv6) ++own_lookups;
      std::vector<std::string> own =
          name.kind == HopName::Kind::kIPv6 ? std::vector<std::string>{} : OwnAddresses(name);
      if (!own.empty()) resolved.entries.push_back(ResolveEntry(name, own));
      if (&name == &route->names.front()) {
        resolved.first = name.kind == HopName::Kind::kIPv6 ? std::vector{name.host} : own;
      }
    }
    // libcurl's call before a lookup does not say which name it is for: with
    // one it may look up itself, the others are looked up beforehand.
    bool looked_up = own_lookups > 0;
    if (looked_up) {
      if (base::Status s = LookUpNames(*route, deadline, stop, resolved); !s) {
        return std::unexpected(s.error());
      }
    }
    for (;;) {
      Attempt attempt =
          Transfer(url, request, send_authorization, *route, resolved, own_lookups, deadline, stop);
      if (!attempt.lookup_refused) return std::move(attempt.result);
      // Only a name whose entry libcurl reads otherwise than it was written.
      if (looked_up) return base::Fail("libcurl's own name lookup refused");
      if (base::Status s = LookUpNames(*route, deadline, stop, resolved); !s) {
        return std::unexpected(s.error());
      }
      looked_up = true;
    }
  }

  // Looks up the names of `route` that need it, adding their entries. A
  // failure says which name did not resolve, unless the call was stopped.
  base::Status LookUpNames(const HopRoute& route, Clock::time_point deadline,
                           const std::stop_token& stop, Resolved& resolved) {
    for (const HopName& name : route.names) {
      if (name.kind != HopName::Kind::kLookedUp) continue;
      base::Result<std::vector<std::string>> addresses = lookup_.Resolve(name.host, deadline, stop);
      if (!addresses) {
        base::Error error = std::move(addresses.error());
        if (error.kind == base::ErrorKind::kCanceled) return std::unexpected(std::move(error));
        CallFailure failure;
        failure.layer = CallFailure::Layer::kNameLookup;
        failure.host = name.host;
        failure.port = name.port;
        failure.proxy_name = !route.proxy.empty() && &name == &route.names.front();
        failure.proxy = ProxyOf(route);
        error.detail = std::make_shared<const CallFailure>(std::move(failure));
        return std::unexpected(std::move(error));
      }
      if (&name == &route.names.front()) resolved.first = *addresses;
      resolved.entries.push_back(ResolveEntry(name, *addresses));
    }
    return base::Ok();
  }

  struct Attempt {
    base::Result<HopResult> result;
    bool lookup_refused = false;  // libcurl was about to look a name up itself
  };

  // The hop run once, with `entries` in libcurl's cache of names.
  Attempt Transfer(const std::string& url, const HTTPRequest& request, bool send_authorization,
                   const HopRoute& route, const Resolved& resolved, int own_lookups,
                   Clock::time_point deadline, const std::stop_token& stop) {
    if (stop.stop_requested()) return {std::unexpected(Canceled())};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {std::unexpected(TimedOut())};

    // Outlive the easy handle, which points at them.
    HopResult result;
    result.hop.body_limit = request.body_limit;
    result.hop.own_lookups = own_lookups;
    char error_text[CURL_ERROR_SIZE] = {};
    base::Result<SlistPtr> headers = HeaderList(request, send_authorization);
    if (!headers) return {std::unexpected(headers.error())};
    base::Result<SlistPtr> resolve = ListOf(resolved.entries);
    if (!resolve) return {std::unexpected(resolve.error())};

    EasyPtr easy(curl_easy_init());
    if (!easy) return {base::Fail("cannot create transfer")};
    CURL* e = easy.get();
    result.hop.easy = e;
    Configure(e, url, route.proxy, result.hop, headers->get(), resolve->get(), error_text, left);
    const base::Result<HopDestination> destination = DestinationOf(url);
    TLSCapture tls{.host = destination ? destination->host : "", .also = OnTLSContext};
    CaptureCertificate(e, &tls);
    result.proxy = ProxyOf(route);

    if (curl_multi_add_handle(multi_, e) != CURLM_OK) return {base::Fail("cannot start transfer")};
    const Run run = RunToEnd(e, deadline, stop);
    ForgetCapture(e);
    // An unfinished transfer's connection is closed here, not kept.
    curl_multi_remove_handle(multi_, e);
    if (result.hop.handshake == Hop::Handshake::kFull) ++full_handshakes_;
    if (result.hop.handshake == Hop::Handshake::kResumed) ++resumed_handshakes_;
    const bool refused = result.hop.lookup_refused;
    base::Result<HopResult> outcome = Outcome(std::move(result), run, error_text);
    if (!outcome && outcome.error().kind != base::ErrorKind::kCanceled) {
      const bool timed_out = outcome.error().kind == base::ErrorKind::kTimedOut;
      std::optional<CallFailure> failure = HopFailure({.easy = e,
                                                       .code = run.code,
                                                       .timed_out = timed_out,
                                                       .route = &route,
                                                       .host = tls.host,
                                                       .port = route.names.front().port,
                                                       .addresses = resolved.first,
                                                       .tls = &tls});
      if (failure)
        outcome.error().detail = std::make_shared<const CallFailure>(std::move(*failure));
    }
    return {std::move(outcome), refused};
  }

  // The easy handle set up for one GET of `url` whose callbacks fill `hop`.
  void Configure(CURL* e, const std::string& url, const std::string& proxy, Hop& hop,
                 curl_slist* headers, curl_slist* resolve, char* error_text,
                 std::chrono::milliseconds left) const {
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Names come from the client's own lookups; libcurl looks up nothing
    // itself but addresses, which take no thread.
    curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, OnResolverStart);
    curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &hop);
    // Were a lookup thread of libcurl's ever started after all, ending the
    // transfer would not wait for it.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    // The proxy chosen here ("" for none), with no exemption of libcurl's
    // own on top.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop);
    if (share_ != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share_);
    if (!trust_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, trust_.ca_file.c_str());
    if (!trust_.ca_dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, trust_.ca_dir.c_str());
  }

  enum class End { kDone, kCanceled, kTimedOut, kFailed };
  struct Run {
    End end = End::kFailed;
    CURLcode code = CURLE_OK;  // libcurl's result, when kDone
  };

  // Drives the transfer of `e`, already on the multi handle, until it is
  // done, stop is requested, the deadline passes or libcurl fails.
  Run RunToEnd(CURL* e, Clock::time_point deadline, const std::stop_token& stop) {
    Run run;
    // Wakes the wait below at once when stop is requested from another
    // thread, at whatever stage the transfer is.
    std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return run;
      if (Finished(e, run.code)) {
        run.end = End::kDone;
        return run;
      }
      if (stop.stop_requested()) {
        run.end = End::kCanceled;
        return run;
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (wait.count() <= 0) {
        run.end = End::kTimedOut;
        return run;
      }
      // libcurl shortens the wait to its own next timer by itself.
      const int wait_ms =
          static_cast<int>(std::min<std::int64_t>(wait.count(), std::numeric_limits<int>::max()));
      if (curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr) != CURLM_OK) return run;
    }
  }

  // What the hop came to: the response, with where it redirects to when it is
  // followed, or why there was none.
  static base::Result<HopResult> Outcome(HopResult result, const Run& run, const char* error_text) {
    // Once a final response's header block is in, a failure while reading
    // the body only ends the body.
    if (result.hop.response) {
      if (result.hop.IsFollowed()) result.location = RedirectTarget(result.hop.easy);
      return result;
    }
    if (result.hop.malformed) return base::Fail("malformed HTTP response");
    switch (run.end) {
      case End::kCanceled:
        return std::unexpected(Canceled());
      case End::kTimedOut:
        return std::unexpected(TimedOut());
      case End::kDone:
        if (run.code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(TimedOut());
        if (run.code == CURLE_OK) return base::Fail("malformed HTTP response");
        return base::Fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(run.code));
      case End::kFailed:
        break;
    }
    return base::Fail("transfer failed");
  }

  // Whether `easy` has finished, with its result in `code`.
  bool Finished(CURL* easy, CURLcode& code) {
    int queued = 0;
    bool done = false;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        code = msg->data.result;
        done = true;
      }
    }
    return done;
  }

  const TLSTrust trust_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  // The proxy of the last hop ("" for none); none before the first.
  std::optional<std::string> proxy_;
  std::atomic<std::uint64_t> full_handshakes_{0};
  std::atomic<std::uint64_t> resumed_handshakes_{0};
  NameLookup lookup_;
};

}  // namespace

TLSTrust TLSTrust::FromEnvironment() {
  TLSTrust trust;
  if (const char* file = std::getenv("SSL_CERT_FILE")) trust.ca_file = file;
  if (const char* dir = std::getenv("SSL_CERT_DIR")) trust.ca_dir = dir;
  return trust;
}

std::unique_ptr<HTTPClient> NewHTTPClient(TLSTrust trust) {
  return std::make_unique<CurlHTTPClient>(std::move(trust));
}

}  // namespace corbastrine::httpclient
