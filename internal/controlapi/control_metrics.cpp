/*
 * Counts control API replies in a grid of routes by status codes and writes the counts out as
 * metric families. The constructor fixes the rows, so Observe adds to a cell that already exists,
 * and an unknown path or status cannot add a row or column. Write reads those counters, while the
 * connection and budget figures come from its caller.
 */
#include "internal/controlapi/control_metrics.h"

#include <algorithm>
#include <string>
#include <utility>

namespace corbastrine::controlapi {

namespace {

std::vector<std::string> WithOther(std::vector<std::string> routes) {
  routes.emplace_back(ControlMetrics::kOtherRoute);
  return routes;
}

}  // namespace

// The grid is sized from routes_ once "other" is in it, so routes_ must be declared before
// requests_ in the class.
ControlMetrics::ControlMetrics(std::vector<std::string> routes)
    : routes_(WithOther(std::move(routes))),
      requests_(std::make_unique<std::array<metrics::Counter, kCodes.size()>[]>(routes_.size())) {}

std::size_t ControlMetrics::RouteIndex(std::string_view route) const {
  // The search leaves out the last entry, and a miss returns that very position, so "other" must
  // stay last: with /status, /config and other, /config gives 1 and /x gives 2.
  const auto known = std::find(routes_.begin(), routes_.end() - 1, route);
  return static_cast<std::size_t>(known - routes_.begin());
}

std::size_t ControlMetrics::CodeIndex(int status) {
  const std::string code = std::to_string(status);
  const auto known = std::find(kCodes.begin(), kCodes.end() - 1, code);
  return static_cast<std::size_t>(known - kCodes.begin());
}

void ControlMetrics::Observe(const httpserver::ReplySeen& reply) {
  // A reply before routing (a 404, a refused Host) has no route: "other".
  requests_[RouteIndex(reply.route.empty() ? kOtherRoute : reply.route)][CodeIndex(reply.status)]
      .Add();
  if (reply.refused_by_gate) refusals_.Add();
}

void ControlMetrics::Write(metrics::Exposition& out, const ServerNow& now) const {
  out.Family("corbastrine_control_requests_total",
             "Control API replies by route (\"other\" for unknown paths) and status code.",
             "counter");
  for (std::size_t r = 0; r < routes_.size(); ++r) {
    for (std::size_t c = 0; c < kCodes.size(); ++c) {
      const std::uint64_t count = requests_[r][c].Value();
      // A pair not seen yet is left out, so its series appears with its first reply; the refusals
      // below are written even at zero.
      if (count == 0) continue;
      out.Sample("corbastrine_control_requests_total", {{"route", routes_[r]}, {"code", kCodes[c]}},
                 count);
    }
  }
  out.Family("corbastrine_control_refusals_total",
             "Changes refused to callers who may not make them.", "counter");
  out.Sample("corbastrine_control_refusals_total", {}, refusals_.Value());
  out.Family("corbastrine_control_seated_connections",
             "Control API connections holding a seat under the connection cap now.", "gauge");
  out.Sample("corbastrine_control_seated_connections", {},
             static_cast<std::uint64_t>(now.connections));
  out.Family("corbastrine_control_connections_turned_away_total",
             "Control API connections closed unserved at the connection cap.", "counter");
  out.Sample("corbastrine_control_connections_turned_away_total", {}, now.turned_away);
  out.Family("corbastrine_control_budget_bytes",
             "Bytes of the control API's client memory budget in use now.", "gauge");
  out.Sample("corbastrine_control_budget_bytes", {}, static_cast<std::uint64_t>(now.budget_bytes));
}

}  // namespace corbastrine::controlapi
