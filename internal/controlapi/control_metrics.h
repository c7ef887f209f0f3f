// What the control API's clients asked of it, counted for /metrics: replies
// by route and status code, and the changes refused to callers who may not
// make them. The route label is one of the server's routes, given once,
// every other path (one that matched no route) counted as "other", and the
// codes likewise from a fixed set, so that no client can grow the series:
// the memory is fixed whatever is requested.
//
// Example:
//   ControlMetrics control({"/status", "/config"});   // the server's route paths
//   server_options.on_reply = [&](const httpserver::ReplySeen& r) { control.Observe(r); };
//   control.Write(out, {.connections = server.Connections(), .budget_bytes = ...});
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpserver/http_server.h"
#include "internal/metrics/counter.h"
#include "internal/metrics/exposition.h"

namespace corbastrine::controlapi {

class ControlMetrics {
 public:
  // The label of every path no route has.
  static constexpr std::string_view kOtherRoute = "other";
  // The code labels; the last stands for any code not listed.
  static constexpr std::array<std::string_view, 13> kCodes = {
      "200", "204", "301", "400", "403", "404", "405", "408", "413", "431", "500", "503", "other"};

  // What the server holds now, read at scrape time.
  struct ServerNow {
    std::size_t connections = 0;  // seated
    std::uint64_t turned_away = 0;
    std::size_t budget_bytes = 0;
  };

  // A route label for each of `routes`, the paths of the server's routes.
  explicit ControlMetrics(std::vector<std::string> routes);

  void Observe(const httpserver::ReplySeen& reply);
  // corbastrine_control_requests_total (only the pairs seen),
  // corbastrine_control_refusals_total,
  // corbastrine_control_seated_connections,
  // corbastrine_control_connections_turned_away_total and
  // corbastrine_control_budget_bytes.
  void Write(metrics::Exposition& out, const ServerNow& now) const;

  // The route labels, kOtherRoute last.
  const std::vector<std::string>& routes() const { return routes_; }
  std::size_t RouteIndex(std::string_view route) const;
  static std::size_t CodeIndex(int status);

 private:
  const std::vector<std::string> routes_;
  // By route label, then by code.
  const std::unique_ptr<std::array<metrics::Counter, kCodes.size()>[]> requests_;
  metrics::Counter refusals_;
};

}  // namespace corbastrine::controlapi
