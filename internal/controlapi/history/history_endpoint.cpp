#include "internal/controlapi/history/history_endpoint.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "internal/httpserver/replies.h"
#include "internal/jsonout/writer.h"
#include "internal/text/percent.h"
#include "internal/timefmt/parse_rfc3339.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::controlapi {
namespace {

// About what an entry takes at most, so that the body is allocated once.
constexpr std::size_t kEntryBytes = 128;

void AppendEntry(std::string& out, const history::Entry& e) {
  out += R"({"time":)";
  jsonout::AppendQuoted(out, timefmt::FormatRFC3339Nano(
                                 {.unix_nanos = e.unix_millis * 1000000, .utc_offset_seconds = 0}));
  out += R"(,"outcome":)";
  jsonout::AppendQuoted(out, worker::OutcomeName(e.Outcome()));
  out += R"(,"http_status":)";
  out += std::to_string(e.http_status);
  out += R"(,"duration_seconds":)";
  // A whole number of milliseconds is always finite.
  out += jsonout::FormatDouble(e.duration_millis / 1000.0).value_or("0");
  out += R"(,"job_id":)";
  jsonout::AppendQuoted(out, e.JobID());
  out += R"(,"reason":)";
  if (const std::optional<worker::FailureReason> reason = e.Reason()) {
    jsonout::AppendQuoted(out, worker::FailureReasonName(*reason));
  } else {
    out += "null";
  }
  out += '}';
}

// The instant of `query`'s since, in Unix milliseconds; none for no query;
// an error for any other query.
std::expected<std::optional<std::int64_t>, std::string> Since(std::string_view query) {
  if (query.empty()) return std::nullopt;
  constexpr std::string_view kSince = "since=";
  if (!query.starts_with(kSince)) return std::unexpected("the only query is since=<time>");
  const std::optional<std::string> text = text::PercentDecode(query.substr(kSince.size()));
  const std::optional<std::int64_t> millis =
      text ? timefmt::ParseRFC3339Millis(*text) : std::nullopt;
  if (!millis) return std::unexpected("since must be an RFC 3339 time, as /history writes them");
  return *millis;
}

}  // namespace

// Written by hand rather than through writeJSON, whose indented form would
// make a full day half as large again; strings and numbers are the writer's
// own (escaped the same, HTML-safe).
httpserver::Response HandleHistory(const history::History& history, std::int64_t now_unix_nanos,
                                   std::string_view query) {
  const auto since = Since(query);
  if (!since) return httpserver::PlainText(400, since.error() + "\n");
  httpserver::Response w;
  w.SetHeader("Content-Type", "application/json");
  // Formatted from a copy, so that the poll loop never waits on the text.
  const std::vector<history::Entry> entries = history.Entries(now_unix_nanos, *since);
  std::string& out = w.body;
  out.reserve(32 + kEntryBytes * entries.size());
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    AppendEntry(out, entries[i]);
  }
  out += "\n]}\n";
  return w;
}

bool HistoryIsQuick(const history::History& history, std::string_view query) {
  const auto since = Since(query);
  if (!since) return true;
  return *since && history.CountAfter(**since) <= kQuickEntries;
}

}  // namespace corbastrine::controlapi
