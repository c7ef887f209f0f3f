#include "internal/controlapi/history_endpoint.h"

#include <string>
#include <vector>

#include "internal/jsonout/writer.h"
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

}  // namespace

// Written by hand rather than through writeJSON, whose indented form would
// make a full day half as large again; strings and numbers are the writer's
// own (escaped the same, HTML-safe).
httpserver::Response HandleHistory(const history::History& history, std::int64_t now_unix_nanos) {
  httpserver::Response w;
  w.SetHeader("Content-Type", "application/json");
  // Formatted from a copy, so that the poll loop never waits on the text.
  const std::vector<history::Entry> entries = history.Entries(now_unix_nanos);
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

}  // namespace corbastrine::controlapi
