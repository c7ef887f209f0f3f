/*
 * Gathers the agent's figures into one exposition at each request and returns its text as an
 * uncached reply. Build, running, online, next-poll and TLS series are written here, while the
 * poll metrics, control metrics and process series append their own to the same object.
 */
#include "internal/controlapi/metrics_endpoint.h"

#include <cstdint>
#include <string>

#include "internal/metrics/exposition.h"
#include "internal/metrics/process_facts.h"
#include "internal/metrics/process_series.h"

namespace corbastrine::controlapi {

httpserver::Response HandleMetrics(const MetricsSources& sources) {
  metrics::Exposition out;
  out.Family("corbastrine_build_info", "The agent's version and platform; always 1.", "gauge");
  out.Sample("corbastrine_build_info",
             {{"version", sources.version}, {"platform", sources.platform}}, std::uint64_t{1});
  sources.polls.Write(out);
  out.Family("corbastrine_running", "1 while polling is started, as /status shows it.", "gauge");
  out.Sample("corbastrine_running", {}, std::uint64_t{sources.runner.IsRunning() ? 1u : 0u});
  out.Family("corbastrine_online", "1 while the latest exchange got a reply, as /status shows it.",
             "gauge");
  out.Sample("corbastrine_online", {}, std::uint64_t{sources.state.Online.load() ? 1u : 0u});
  // With no planned exchange, or a time of 0, the whole family is left out, so a scraper sees no
  // sample rather than one at 1970.
  if (const auto next = sources.state.NextPollAt.Load(); next && next->unix_nanos != 0) {
    out.Family("corbastrine_next_poll_timestamp_seconds",
               "Unix time of the next planned exchange with the job service; absent while stopped.",
               "gauge");
    // Nanoseconds become fractional seconds: 1,500,000,000 is written as 1.5.
    out.Sample("corbastrine_next_poll_timestamp_seconds", {},
               static_cast<double>(next->unix_nanos) / 1e9);
  }
  // Read once, so that both samples below come from the same reading.
  const httpclient::TLSHandshakes handshakes = sources.runner.TLSHandshakes();
  out.Family("corbastrine_tls_handshakes_total",
             "TLS handshakes with the job service, by whether they resumed an earlier session.",
             "counter");
  out.Sample("corbastrine_tls_handshakes_total", {{"resumed", "false"}}, handshakes.full);
  out.Sample("corbastrine_tls_handshakes_total", {{"resumed", "true"}}, handshakes.resumed);
  sources.control.Write(out, sources.server);
  metrics::WriteProcessSeries(out, metrics::ReadProcessFacts());

  httpserver::Response reply;
  reply.SetHeader("Content-Type", std::string(metrics::kContentType));
  reply.SetHeader("Cache-Control", "no-store");
  // The text is taken only after the last series has been appended.
  reply.body = out.Take();
  return reply;
}

}  // namespace corbastrine::controlapi
