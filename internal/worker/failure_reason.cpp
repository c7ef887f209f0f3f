#include "internal/worker/failure_reason.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <exception>

#include "internal/httpclient/call_failure.h"
#include "internal/httpclient/url.h"
#include "internal/text/ascii.h"
#include "internal/text/shown_text.h"
#include "internal/timefmt/parse_http_date.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::worker {

namespace {

using httpclient::CallFailure;

// Bytes of a certificate's subject or issuer shown: the server chooses them.
constexpr std::size_t kNameLimit = 160;

constexpr const char* kClockFix =
    "set the machine's clock right (tokens and certificates fail on a wrong clock)";

Problem Make(FailureReason reason, const std::string& line, bool warning = false) {
  return Problem{.reason = reason, .line = text::ShownLine(line), .warning = warning};
}

// "2 h 5 min", "7 min", "40 s".
std::string Span(std::int64_t seconds) {
  seconds = std::llabs(seconds);
  if (seconds >= 3600) {
    const std::int64_t minutes = seconds / 60 % 60;
    return std::to_string(seconds / 3600) + " h" +
           (minutes != 0 ? " " + std::to_string(minutes) + " min" : "");
  }
  if (seconds >= 60) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

std::string UTC(std::int64_t unix_seconds) {
  return timefmt::FormatUTCSeconds(unix_seconds * 1'000'000'000);
}

std::string Cut(const std::string& s) {
  if (s.size() <= kNameLimit) return s;
  std::size_t cut = kNameLimit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "...";
}

// How far the service's clock (its Date) is ahead of the machine's; none
// without a Date that reads as one.
std::optional<std::int64_t> ServiceAhead(const httpclient::HTTPResponse& reply, std::int64_t now) {
  const std::optional<std::int64_t> date = timefmt::ParseHTTPDate(reply.date);
  if (!date) return std::nullopt;
  return *date - now;
}

bool BeyondLimit(std::int64_t ahead) {
  return std::llabs(ahead) >
         std::chrono::duration_cast<std::chrono::seconds>(kClockSkewLimit).count();
}

std::string ClockWords(std::int64_t service_ahead) {
  return "this machine's clock is " + Span(service_ahead) +
         (service_ahead > 0 ? " behind" : " ahead of") + " the job service's";
}

std::string Addresses(const CallFailure& f) {
  std::string text;
  for (const std::string& address : f.addresses) {
    if (!text.empty()) text += ", ";
    text += address;
  }
  return text;
}

std::string ConnectEnd(CallFailure::Connect end) {
  switch (end) {
    case CallFailure::Connect::kRefused:
      return "refused (nothing listens there)";
    case CallFailure::Connect::kUnreachable:
      return "unreachable (no route to it from this machine)";
    case CallFailure::Connect::kTimedOut:
      return "timed out (no answer; a firewall may drop the connection)";
    case CallFailure::Connect::kOther:
      break;
  }
  return "failed";
}

std::string ProxyWords(const CallFailure& f) {
  if (!f.proxy) return "the proxy";
  return "the proxy " + f.proxy->server + " (from " + f.proxy->source + ")";
}

std::string Certificate(const CallFailure& f) {
  if (!f.certificate) return "no certificate was received";
  const httpclient::PeerCertificate& c = *f.certificate;
  std::string text =
      "certificate of \"" + Cut(c.subject) + "\" issued by \"" + Cut(c.issuer) + "\"";
  if (c.not_before && c.not_after) {
    text += ", valid from " + UTC(*c.not_before) + " to " + UTC(*c.not_after);
  }
  return text;
}

Problem Transport(const ExchangeFacts& facts, const CallFailure& f, base::ErrorKind kind) {
  switch (f.layer) {
    case CallFailure::Layer::kNameLookup:
      if (kind == base::ErrorKind::kTimedOut) {
        return Make(FailureReason::kDNS, "the lookup of " + f.host +
                                             " did not finish in time: the machine's name "
                                             "server does not answer; check its DNS settings");
      }
      if (f.proxy_name) {
        return Make(FailureReason::kDNS,
                    "the proxy's name " + f.host + " (from " + f.proxy->source +
                        ") does not resolve: check the machine's name resolution (DNS) or the "
                        "proxy setting");
      }
      return Make(FailureReason::kDNS, "the job service's name " + f.host +
                                           " does not resolve: check the machine's name "
                                           "resolution (DNS) or the base URL");
    case CallFailure::Layer::kConnect: {
      const std::string tried = Addresses(f);
      return Make(FailureReason::kConnect,
                  "no connection to " + f.host + " port " + std::to_string(f.port) +
                      (tried.empty() || tried == f.host ? "" : " (tried " + tried + ")") + ": " +
                      ConnectEnd(f.connect) +
                      "; check the base URL, that the job service is up and that a firewall lets "
                      "the node through");
    }
    case CallFailure::Layer::kProxy: {
      std::string what;
      if (f.proxy_status == 407) {
        what =
            " asks for credentials (HTTP 407): put the proxy's user and password in its "
            "setting, or use another proxy";
      } else if (f.proxy_status != 0) {
        what = " refused the way to the job service (HTTP " + std::to_string(f.proxy_status) +
               "): the proxy's rules may block it";
      } else if (f.proxy_unreachable) {
        what = " cannot be reached: " + ConnectEnd(f.connect) + "; check the proxy setting";
      } else {
        what = " sent no usable reply: check that the setting names an HTTP proxy";
      }
      return Make(FailureReason::kProxy, ProxyWords(f) + what);
    }
    case CallFailure::Layer::kTLS: {
      const std::string subject = "the job service's " + Certificate(f);
      const std::int64_t now = facts.now_unix_seconds;
      switch (f.tls) {
        case CallFailure::TLS::kNotYetValid:
          // Certificates are issued for the present: one from the future
          // says the machine's clock is behind.
          return Make(FailureReason::kClock, subject +
                                                 ", is not valid yet by this machine's clock (" +
                                                 UTC(now) + "): " + kClockFix);
        case CallFailure::TLS::kExpired:
          return Make(FailureReason::kTLS,
                      subject + ", has expired by this machine's clock (" + UTC(now) +
                          "): the job service must renew it; if the clock is wrong, " + kClockFix);
        case CallFailure::TLS::kWrongName:
          return Make(FailureReason::kTLS, subject + ", is not for the name asked, " + f.host +
                                               ": check the base URL's host");
        case CallFailure::TLS::kUntrusted:
          return Make(FailureReason::kTLS,
                      subject +
                          ", is not trusted on this machine: install the issuer's "
                          "authority in the system's certificate store, or check for "
                          "something in the way (a filtering proxy)");
        case CallFailure::TLS::kHandshake:
          break;
      }
      return Make(FailureReason::kTLS, "the TLS handshake with " + f.host + " failed (" +
                                           Certificate(f) +
                                           "): the job service and the node share no protocol "
                                           "or the connection was cut");
    }
  }
  return Make(FailureReason::kReply, "no usable reply came");
}

// What makes a 2xx body other than the job reply the node reads; none
// when it is one (with or without a job).
std::optional<std::string> NotAJobReply(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value value;
  try {
    value = boost::json::parse(body, ec);
  } catch (const std::exception&) {
    return "could not be read as JSON";
  }
  if (ec) return "is not JSON";
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return "is JSON but not an object";
  // As the reply is read: the exact name first, then any letter case.
  if (const boost::json::value* exact = object->if_contains("jobId")) {
    if (!exact->is_string()) return "has a jobId that is not a string";
    return std::nullopt;
  }
  for (const auto& member : *object) {
    if (text::EqualFoldASCII(member.key(), "jobId") && member.value().is_string()) {
      return std::nullopt;
    }
  }
  return "has no jobId";
}

std::string ComeBack(const httpclient::HTTPResponse& reply, std::int64_t now) {
  const std::string& after = reply.retry_after;
  if (!after.empty() && std::all_of(after.begin(), after.end(), text::IsDigitASCII) &&
      after.size() <= 9) {
    return "asks to come back in " + Span(std::stoll(after));
  }
  if (const std::optional<std::int64_t> at = timefmt::ParseHTTPDate(after)) {
    return "asks to come back at " + UTC(*at) + (*at > now ? " (in " + Span(*at - now) + ")" : "");
  }
  return "asks the node to slow down, without saying for how long";
}

std::optional<Problem> Reply(const ExchangeFacts& facts, const httpclient::HTTPResponse& reply) {
  const int status = reply.status;
  const std::string code = "HTTP " + std::to_string(status);
  const std::optional<std::int64_t> ahead = ServiceAhead(reply, facts.now_unix_seconds);
  const bool skewed = ahead && BeyondLimit(*ahead);

  if (status == 204 || (status >= 200 && status <= 299)) {
    std::optional<std::string> fault;
    if (status != 204) {
      fault = reply.body.size() >= facts.body_limit
                  ? "is " + std::to_string(facts.body_limit >> 20) + " MiB or larger"
                  : NotAJobReply(reply.body);
    }
    if (fault) {
      return Make(FailureReason::kReply, "the job service's reply (" + code + ") " + *fault +
                                             ": it is not the job reply the node reads; the "
                                             "base URL may lead to another service");
    }
    if (skewed) {
      return Make(FailureReason::kClock, ClockWords(*ahead) + ": " + kClockFix, true);
    }
    return std::nullopt;
  }
  if (status == 401 && skewed) {
    return Make(FailureReason::kClock, "the job service refused the token (" + code + ") while " +
                                           ClockWords(*ahead) + ": " + kClockFix);
  }
  if (status == 401 || status == 403) {
    return Make(FailureReason::kAuth, "the job service refused the node's token (" + code +
                                          "): set a new one with corbastrine-ctl set "
                                          "--token-file FILE");
  }
  if (status == 404) {
    return Make(FailureReason::kNotFound, "the job service has nothing at " +
                                              ShownRequestURL(facts.url) + " (" + code +
                                              "): the base URL is probably wrong");
  }
  if (status == 407) {
    std::string proxy = "a proxy on the way";
    if (reply.proxy)
      proxy = "the proxy " + reply.proxy->server + " (from " + reply.proxy->source + ")";
    return Make(FailureReason::kProxy, proxy + " asks for credentials (" + code +
                                           "): put the proxy's user and password in its setting, "
                                           "or use another proxy");
  }
  if (status == 429) {
    return Make(FailureReason::kRateLimited, "the job service " +
                                                 ComeBack(reply, facts.now_unix_seconds) + " (" +
                                                 code + "): the node waits and asks again");
  }
  if (status >= 500) {
    return Make(FailureReason::kService, "the job service has trouble of its own (" + code +
                                             "): not the node's; it asks again");
  }
  if (status >= 400) {
    return Make(FailureReason::kService, "the job service turned the request down (" + code +
                                             "): check the node's settings, or ask the service");
  }
  return Make(FailureReason::kReply, "the job service's reply (" + code +
                                         ") is not one the node reads: the base URL may lead to "
                                         "another service");
}

}  // namespace

std::string_view FailureReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::kSettings:
      return "settings";
    case FailureReason::kDNS:
      return "dns";
    case FailureReason::kConnect:
      return "connect";
    case FailureReason::kProxy:
      return "proxy";
    case FailureReason::kTLS:
      return "tls";
    case FailureReason::kClock:
      return "clock";
    case FailureReason::kAuth:
      return "auth";
    case FailureReason::kNotFound:
      return "not_found";
    case FailureReason::kRateLimited:
      return "rate_limited";
    case FailureReason::kService:
      return "service";
    case FailureReason::kReply:
      return "reply";
    case FailureReason::kTimeout:
      return "timeout";
  }
  return "reply";
}

std::string ShownRequestURL(std::string_view url) {
  std::string shown = httpclient::ShownURL(url);
  shown = shown.substr(0, shown.find_first_of("?#"));
  const std::size_t scheme_end = shown.find("://");
  if (scheme_end != std::string::npos) {
    const std::size_t host_from = scheme_end + 3;
    const std::size_t host_end = shown.find('/', host_from);
    const std::size_t at = shown.rfind('@', host_end);
    if (at != std::string::npos && at >= host_from) shown.erase(host_from, at + 1 - host_from);
  }
  return shown;
}

Problem SettingsProblem(std::string_view path, std::string_view what) {
  return Make(FailureReason::kSettings,
              "the settings file " + std::string(path) + " cannot be used: " + std::string(what) +
                  "; correct it, or set the value with corbastrine-ctl set");
}

Problem NoNodeIDWarning(std::string_view path) {
  return Make(FailureReason::kSettings,
              "the settings file " + std::string(path) +
                  " names no node id, so the job service cannot tell this node from another; set "
                  "one with corbastrine-ctl set --node-id ID",
              /*warning=*/true);
}

std::optional<Problem> Diagnose(const ExchangeFacts& facts,
                                const base::Result<httpclient::HTTPResponse>& outcome) {
  if (outcome) return Reply(facts, *outcome);
  const base::Error& error = outcome.error();
  if (error.kind == base::ErrorKind::kCanceled) return std::nullopt;
  if (const CallFailure* failure = httpclient::FailureOf(error))
    return Transport(facts, *failure, error.kind);
  if (error.kind == base::ErrorKind::kTimedOut) {
    const std::string limit =
        facts.timeout < std::chrono::seconds(1)
            ? std::to_string(facts.timeout.count()) + " ms"
            : Span(std::chrono::duration_cast<std::chrono::seconds>(facts.timeout).count());
    return Make(FailureReason::kTimeout,
                "no full reply within " + limit + ": the job service or the network is slow");
  }
  return Make(FailureReason::kReply,
              "no usable reply came from the job service: the connection broke off or the reply "
              "was not HTTP");
}

}  // namespace corbastrine::worker
