#include "internal/diagnosis/layer_walk.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <optional>

#include "internal/config/config_file.h"
#include "internal/diagnosis/network_probe.h"
#include "internal/text/ascii.h"
#include "internal/text/shown_text.h"
#include "internal/timefmt/parse_http_date.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/next_job.h"

namespace corbastrine::diagnosis {
namespace {

// Clocks further apart than this fail tokens and certificates.
constexpr std::int64_t kSkewLimitSeconds = 5 * 60;
// Addresses tried at most.
constexpr std::size_t kAddressLimit = 8;

constexpr const char* kSetTheClock =
    "set this machine's clock right (turn on its time synchronisation): tokens and "
    "certificates fail on a wrong clock";

// Where an http(s) URL leads; its user name, password, path and query are
// never kept.
struct Place {
  bool secure = false;
  std::string host;  // IPv6 without brackets
  std::uint16_t port = 0;

  std::string HostPort() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
  }
};

// `url` read as "scheme://[user[:password]@]host[:port][/...]"; a scheme
// is required unless `default_scheme` stands in for it (a proxy's value).
std::optional<Place> PlaceOf(std::string_view url, std::string_view default_scheme = {}) {
  std::string_view scheme = default_scheme;
  if (const std::size_t mark = url.find("://"); mark != std::string_view::npos) {
    scheme = url.substr(0, mark);
    url.remove_prefix(mark + 3);
  }
  Place place;
  if (text::EqualFoldASCII(scheme, "https")) {
    place.secure = true;
    place.port = 443;
  } else if (text::EqualFoldASCII(scheme, "http")) {
    place.port = 80;
  } else {
    return std::nullopt;
  }
  // A proxy's value is the environment's text, where a password may hold
  // any character: all before its last '@' is taken for credentials, so that
  // no part of a password is ever read as the host or port shown.
  if (!default_scheme.empty()) url = url.substr(url.rfind('@') + 1);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos) {
    url.remove_prefix(at + 1);
  }
  std::string_view port;
  if (url.starts_with('[')) {
    const std::size_t close = url.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    place.host = url.substr(1, close - 1);
    url.remove_prefix(close + 1);
    if (url.starts_with(':')) port = url.substr(1);
  } else {
    const std::size_t colon = url.find(':');
    place.host = url.substr(0, colon);
    if (colon != std::string_view::npos) port = url.substr(colon + 1);
  }
  if (!port.empty()) {
    const long n = std::strtol(std::string(port).c_str(), nullptr, 10);
    if (n < 1 || n > 65535) return std::nullopt;
    place.port = static_cast<std::uint16_t>(n);
  }
  if (place.host.empty()) return std::nullopt;
  return place;
}

// "Basic <base64 of user:password>" from a proxy's value, or "" without
// credentials; percent escapes are decoded as libcurl decodes them.
std::string ProxyAuthorization(std::string_view value) {
  if (const std::size_t mark = value.find("://"); mark != std::string_view::npos) {
    value.remove_prefix(mark + 3);
  }
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos) return "";
  std::string credentials;
  for (std::size_t i = 0; i < at; ++i) {
    if (value[i] == '%' && i + 2 < at) {
      credentials +=
          static_cast<char>(std::strtol(std::string(value.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      credentials += value[i];
    }
  }
  if (credentials.find(':') == std::string::npos) credentials += ':';
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < credentials.size(); i += 3) {
    const auto byte = [&](std::size_t k) {
      return k < credentials.size() ? static_cast<unsigned char>(credentials[k]) : 0u;
    };
    const unsigned n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    encoded += kDigits[n >> 18 & 63];
    encoded += kDigits[n >> 12 & 63];
    encoded += i + 1 < credentials.size() ? kDigits[n >> 6 & 63] : '=';
    encoded += i + 2 < credentials.size() ? kDigits[n & 63] : '=';
  }
  return "Basic " + encoded;
}

bool IsAddress(const std::string& host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(host, ec);
  return !ec;
}

// "12.3 ms", or "85 us" below a millisecond.
std::string Millis(std::chrono::microseconds took) {
  if (took.count() < 1000) return std::to_string(took.count()) + " us";
  const std::int64_t tenths = took.count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

Layer Skipped(std::string name, std::string why) {
  return {.name = std::move(name), .verdict = Verdict::kSkipped, .detail = std::move(why)};
}

Layer Failed(std::string name, std::string detail, std::string fix) {
  return {.name = std::move(name),
          .verdict = Verdict::kFailed,
          .detail = std::move(detail),
          .fix = std::move(fix)};
}

Layer Ok(std::string name, std::string detail) {
  return {.name = std::move(name), .verdict = Verdict::kOk, .detail = std::move(detail)};
}

// The settings layer; on success, where the job service is.
Layer CheckSettings(const WalkOptions& options, std::optional<Place>& service) {
  const base::Result<config::Config> cfg = config::Load(options.cfg_path);
  if (!cfg) {
    return Failed("settings", "cannot load " + options.cfg_path + ": " + cfg.error().message,
                  "correct the file (or remove it: the agent writes the defaults again), then "
                  "set the node's values with corbastrine-ctl set");
  }
  if (cfg->NodeID.empty()) {
    return Failed("settings", "the node id in " + options.cfg_path + " is empty",
                  "set it: corbastrine-ctl set --node-id ID");
  }
  const base::Result<std::string> url = worker::NextJobURL(*cfg, options.default_base_url);
  if (url) service = PlaceOf(*url);
  if (!service) {
    return Failed("settings",
                  "the base URL in " + options.cfg_path + " is not an absolute http or https URL",
                  "set it: corbastrine-ctl set --base-url https://...");
  }
  std::string detail = "loaded " + options.cfg_path + "; node " + text::ShownLine(cfg->NodeID) +
                       ", job service " + (service->secure ? "https://" : "http://") +
                       text::ShownLine(service->HostPort());
  if (cfg->Token.empty()) detail += "; no token is set (the service may refuse the poll)";
  return Ok("settings", detail);
}

struct Hop {
  Place place;  // where connections go: the service or the proxy
  bool via_proxy = false;
  std::string proxy_authorization = {};
};

Layer CheckProxy(const WalkOptions& options, const Place& service, std::optional<Hop>& hop) {
  const std::optional<httpclient::ProxyChoice> choice =
      httpclient::EnvironmentProxyChoice(service.secure, service.host, options.environment);
  if (!choice) {
    hop = Hop{.place = service};
#ifdef _WIN32
    // WinHTTP then goes by the system's proxy settings, which this check
    // does not read: it connects straight, as the poll does without them.
    return Ok("proxy",
              "none in the environment; WinHTTP may still use the system's proxy "
              "settings (netsh winhttp show proxy), which this check does not read: "
              "checking straight to " +
                  service.HostPort());
#else
    return Ok("proxy", "none: the node connects straight to " + service.HostPort());
#endif
  }
  const std::optional<Place> proxy = PlaceOf(choice->value, "http");
  if (!proxy || proxy->secure) {
    return Failed(
        "proxy",
        "the environment's " + choice->variable + " names no http proxy this check can use",
        "write it as http://HOST:PORT in the agent's environment");
  }
  hop = Hop{
      .place = *proxy, .via_proxy = true, .proxy_authorization = ProxyAuthorization(choice->value)};
  return Ok("proxy", text::ShownLine(proxy->HostPort()) + ", from the environment's " +
                         choice->variable +
                         (hop->proxy_authorization.empty() ? "" : " (with credentials)"));
}

Layer CheckAddresses(const WalkOptions& options, const Hop& hop,
                     std::vector<std::string>& addresses) {
  const std::string shown = text::ShownLine(hop.place.host);
  if (IsAddress(hop.place.host)) {
    addresses = {hop.place.host};
    return Ok("addresses", shown + " is an address: nothing to look up");
  }
  const base::Result<std::vector<std::string>> found =
      LookUpAddresses(hop.place.host, Clock::now() + options.step_limit);
  if (!found || found->empty()) {
    return Failed("addresses",
                  (hop.via_proxy ? "the proxy's name " : "the name ") + shown +
                      " does not resolve: " + (found ? "no address" : found.error().message),
                  hop.via_proxy ? "check the proxy's name in the agent's environment and this "
                                  "machine's resolver (DNS)"
                                : "check the base URL's host name and this machine's resolver "
                                  "(DNS settings, /etc/hosts)");
  }
  addresses = *found;
  if (addresses.size() > kAddressLimit) addresses.resize(kAddressLimit);
  std::string detail = shown + ":";
  for (const std::string& a : addresses) detail += " " + a;
  return Ok("addresses", detail);
}

Layer CheckTCP(const WalkOptions& options, const Hop& hop,
               const std::vector<std::string>& addresses, std::optional<std::string>& reached) {
  std::string detail;
  const Clock::time_point deadline = Clock::now() + options.step_limit;
  for (const std::string& address : addresses) {
    const Place to{.host = address, .port = hop.place.port};
    const base::Result<std::chrono::microseconds> took = TimeConnect(address, to.port, deadline);
    if (!detail.empty()) detail += "; ";
    detail += to.HostPort() + (took ? " in " + Millis(*took) : ": " + took.error().message);
    if (took && !reached) reached = address;
  }
  if (!reached) {
    return Failed("tcp", detail,
                  std::string("nothing answers on port ") + std::to_string(hop.place.port) +
                      (hop.via_proxy ? ": check the proxy's address and that it runs"
                                     : ": check the base URL's port, and that no firewall "
                                       "between here and the service blocks it"));
  }
  return Ok("tcp", detail);
}

Layer CheckTLS(const WalkOptions& options, const Place& service, const Hop& hop,
               const std::string& address) {
  const base::Result<TLSFacts> facts =
      diagnosis::CheckTLS({.address = address,
                           .port = hop.place.port,
                           .server_name = service.host,
                           .server_port = service.port,
                           .via_proxy = hop.via_proxy,
                           .proxy_authorization = hop.proxy_authorization},
                          options.trust, Clock::now() + options.step_limit);
  if (!facts) {
    const bool proxy = facts.error().message.starts_with("proxy: ");
    return Failed(proxy ? "proxy" : "tls", facts.error().message,
                  proxy ? "check the proxy's credentials and that it lets the node reach " +
                              service.HostPort()
                        : "the service (or something in between) does not complete a TLS "
                          "handshake: check that the base URL's port serves https");
  }
  std::string detail = facts->protocol + "; certificate for " + text::ShownLine(facts->subject) +
                       ", issued by " + text::ShownLine(facts->issuer) + ", valid from " +
                       facts->not_before + " to " + facts->not_after;
  if (facts->verified) return Ok("tls", detail + "; trusted for " + service.host);
  detail += "; not trusted for " + text::ShownLine(service.host) + ": " + facts->verify_error;
  if (facts->clock_explains) {
    detail +=
        " (by this machine's clock, " + timefmt::FormatUTCSeconds(timefmt::Now().unix_nanos) + ")";
    return Failed("tls", detail,
                  std::string("if the clock is wrong, ") + kSetTheClock +
                      "; otherwise the service must renew its certificate");
  }
  return Failed("tls", detail,
                "a certificate for another name or from an authority this machine does not "
                "trust: check the base URL's host, or add the issuer to the system's trusted "
                "authorities");
}

Layer CheckClock(const worker::CheckedPoll* poll) {
  if (poll == nullptr || poll->exchange.date.empty()) {
    return Skipped("clock", "no reply with a Date to compare with");
  }
  const std::optional<std::int64_t> theirs = timefmt::ParseHTTPDate(poll->exchange.date);
  if (!theirs) return Skipped("clock", "the service's Date is not one this check reads");
  const std::int64_t ours = timefmt::Now().unix_nanos / 1'000'000'000;
  const std::int64_t skew = ours - *theirs;
  const std::string said = "this machine's clock is " + std::to_string(std::llabs(skew)) + " s " +
                           (skew >= 0 ? "ahead of" : "behind") + " the service's";
  if (std::llabs(skew) > kSkewLimitSeconds) return Failed("clock", said, kSetTheClock);
  return Ok("clock", said);
}

std::string FixForStatus(int status) {
  if (status == 401 || status == 403) {
    return "the service refused the node's token: set a new one with corbastrine-ctl set "
           "--token-file FILE";
  }
  if (status == 404) return "the base URL is probably wrong: check it with corbastrine-ctl status";
  if (status == 407) return "the proxy wants credentials or refused them";
  if (status == 429) return "the service asks the node to come back later; it will";
  if (status >= 500) return "the service's trouble, not the node's: it retries on its own";
  return "the service's reply is not one the node reads: check the base URL";
}

Layer CheckPoll(const base::Result<worker::CheckedPoll>& poll) {
  if (!poll) {
    const bool stopped = poll.error().message.starts_with("polling is stopped");
    return Failed("poll", poll.error().message,
                  stopped ? "polling was stopped on purpose: start it with corbastrine-ctl start"
                          : "ask again; if it keeps failing, see the agent's log");
  }
  const worker::Exchange& e = poll->exchange;
  Layer layer;
  switch (e.outcome) {
    case worker::Outcome::kJob:
      layer = Ok("poll", "http " + std::to_string(e.http_status) + ": job " +
                             text::ShownLine(e.job_id) + " received, kept as the node's job");
      break;
    case worker::Outcome::kNoJob:
      if (poll->said.empty()) {
        layer = Ok("poll", "http " + std::to_string(e.http_status) + ": no job for now");
      } else {
        layer =
            Failed("poll", "http " + std::to_string(e.http_status) + " without a job identifier",
                   FixForStatus(e.http_status));
      }
      break;
    case worker::Outcome::kHTTPError:
      layer = Failed("poll", "the service answered http " + std::to_string(e.http_status),
                     FixForStatus(e.http_status));
      break;
    case worker::Outcome::kTransportError:
      layer = Failed("poll", "no reply", "see the layers above and the poll's own words");
      break;
    case worker::Outcome::kCanceled:
      layer =
          Failed("poll", "polling was stopped meanwhile", "start it with corbastrine-ctl start");
      break;
    case worker::Outcome::kConfigError:
      layer = Failed("poll", "the settings could not be used", "see the settings layer");
      break;
  }
  layer.said = text::ShownLine(poll->said);
  return layer;
}

}  // namespace

Diagnosis Walk(const WalkOptions& options) {
  Diagnosis d{.checked_at = timefmt::Now().unix_nanos, .layers = {}};
  std::optional<Place> service;
  d.layers.push_back(CheckSettings(options, service));
  if (!service) {
    for (const char* name : {"proxy", "addresses", "tcp", "tls", "clock", "poll"}) {
      d.layers.push_back(Skipped(name, "the settings give no job service to reach"));
    }
    return d;
  }

  // The network layers stop at the first that fails.
  std::optional<Hop> hop;
  std::vector<std::string> addresses;
  std::optional<std::string> reached;
  std::string why_not = "a layer below failed";
  d.layers.push_back(CheckProxy(options, *service, hop));
  if (hop) {
    d.layers.push_back(CheckAddresses(options, *hop, addresses));
  } else {
    d.layers.push_back(Skipped("addresses", why_not));
  }
  if (!addresses.empty()) {
    d.layers.push_back(CheckTCP(options, *hop, addresses, reached));
  } else {
    d.layers.push_back(Skipped("tcp", why_not));
  }
  if (!service->secure) {
    d.layers.push_back(Skipped("tls", "plain http: no TLS"));
  } else if (reached) {
    Layer tls = CheckTLS(options, *service, *hop, *reached);
    if (tls.name == "proxy") {
      // The proxy refused its tunnel: the proxy layer broke, not TLS.
      d.layers[1] = std::move(tls);
      d.layers.push_back(Skipped("tls", why_not));
    } else {
      d.layers.push_back(std::move(tls));
    }
  } else {
    d.layers.push_back(Skipped("tls", why_not));
  }

  // The real poll, whatever the layers found: it is the node's own, and it
  // says what the service itself answers.
  const base::Result<worker::CheckedPoll> poll = options.poll();
  d.layers.push_back(CheckClock(poll ? &*poll : nullptr));
  d.layers.push_back(CheckPoll(poll));
  return d;
}

}  // namespace corbastrine::diagnosis
