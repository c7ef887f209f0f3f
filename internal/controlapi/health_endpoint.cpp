#include "internal/controlapi/health_endpoint.h"

#include <algorithm>
#include <string_view>

#include "internal/httpserver/replies.h"
#include "internal/text/ascii.h"
#include "internal/text/shown_text.h"
#include "internal/text/utf8.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::controlapi {
namespace {

// How many poll intervals may pass without a successful exchange.
constexpr int kIntervals = 3;
// Bytes of an error's text that the reason shows at most.
constexpr std::size_t kReasonLimit = 200;

// The first kReasonLimit bytes of `text` or fewer, cut at a character's
// end, as one line of valid UTF-8 that nothing in it can break or steer
// (text::ShownLine): a job service's error text, a redirect's Location.
std::string OneLine(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t size = text::DecodeFirst(text.substr(end)).size;
    if (end + size > kReasonLimit) break;
    end += size;
  }
  return text::ShownLine(text.substr(0, end));
}

// `text` with each URL in it cut to its scheme, host and port: the path and
// query name the node, and a user name or password does not belong in a
// line that every account may read.
std::string WithoutURLDetails(std::string_view text) {
  std::string out;
  for (;;) {
    const std::size_t mark = text.find("://");
    if (mark == std::string_view::npos) break;
    std::size_t scheme = mark;
    while (scheme > 0 && (text::IsAlphaASCII(text[scheme - 1]) || text[scheme - 1] == '+' ||
                          text[scheme - 1] == '-' || text[scheme - 1] == '.')) {
      --scheme;
    }
    // The URL ends where a quote or white space does.
    std::size_t end = text.find_first_of("\" \t\r\n", mark);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = text.substr(mark + 3, end - mark - 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
      rest.remove_prefix(at + 1);
    }
    out.append(text.substr(0, mark + 3));
    out.append(rest);
    text.remove_prefix(end);
  }
  out.append(text);
  return out;
}

std::int64_t Seconds(std::int64_t nanos) { return nanos / 1'000'000'000; }

std::string Named(const worker::Problem& problem) {
  return OneLine(std::string(worker::FailureReasonName(problem.reason)) + ": " + problem.line);
}

// Why the latest exchange since `since` was no success.
std::string Why(const HealthFacts& facts, std::int64_t since) {
  const metrics::PollMetrics::Snapshot& polls = facts.polls;
  if (!polls.last_outcome || polls.last_when < since) return "no exchange has finished";
  if (facts.problem && !facts.problem->warning && !metrics::Succeeded(*polls.last_outcome) &&
      *polls.last_outcome != worker::Outcome::kCanceled) {
    return Named(*facts.problem);
  }
  switch (*polls.last_outcome) {
    case worker::Outcome::kHTTPError:
      return "http " + std::to_string(polls.last_status);
    case worker::Outcome::kTransportError:
    case worker::Outcome::kConfigError:
      return OneLine(WithoutURLDetails(facts.last_error));
    case worker::Outcome::kCanceled:
      return "canceled";
    case worker::Outcome::kJob:
    case worker::Outcome::kNoJob:
      break;
  }
  return "the last exchange ended " + std::to_string(Seconds(facts.now - polls.last_when)) +
         " s ago";
}

}  // namespace

HealthAnswer JudgeHealth(const HealthFacts& facts) {
  if (!facts.running) {
    if (facts.started_at == timefmt::kZeroTime) return {false, "polling never started"};
    return {true, "ok"};
  }
  if (facts.asked_wait_until > facts.now) {
    std::string line = "ok: asked by the job service to wait until " +
                       timefmt::FormatUTCSeconds(facts.asked_wait_until);
    if (facts.problem) line += "; " + Named(*facts.problem);
    return {true, line};
  }
  const std::int64_t since =
      std::max({facts.started_at, facts.polls.last_success.value_or(0), facts.asked_wait_until});
  const std::int64_t age = facts.now - since;
  if (age < kIntervals * facts.period.count()) {
    if (facts.problem) return {true, "ok, but " + Named(*facts.problem)};
    return {true, "ok"};
  }
  return {false, "no successful exchange for " + std::to_string(Seconds(age)) +
                     " s: " + Why(facts, since)};
}

httpserver::Response HandleHealth(const HealthSources& sources) {
  HealthFacts facts{.running = sources.runner.IsRunning(),
                    .started_at = sources.state.StartedAt.load(),
                    .now = timefmt::Now().unix_nanos,
                    .period = sources.runner.period(),
                    .polls = sources.polls.Read(),
                    .last_error = {}};
  if (const auto last_error = sources.state.LastErr.Load()) facts.last_error = *last_error;
  if (const auto problem = sources.state.LastProblem.Load()) facts.problem = *problem;
  if (const auto next = sources.state.NextPollAt.Load(); next && next->asked_by_service) {
    facts.asked_wait_until = next->unix_nanos;
  }
  const HealthAnswer answer = JudgeHealth(facts);
  httpserver::Response reply =
      httpserver::PlainText(answer.healthy ? 200 : 503, answer.reason + "\n");
  reply.SetHeader("Cache-Control", "no-store");
  return reply;
}

}  // namespace corbastrine::controlapi
