#include "internal/controlapi/agent.h"

#include <utility>

#include "internal/config/config.h"
#include "internal/controlapi/access/caller_gate.h"
#include "internal/controlapi/access/control_key.h"
#include "internal/controlapi/config_endpoint.h"
#include "internal/controlapi/doctor_endpoint.h"
#include "internal/controlapi/health_endpoint.h"
#include "internal/controlapi/history/history_endpoint.h"
#include "internal/controlapi/logs_endpoint.h"
#include "internal/controlapi/metrics_endpoint.h"
#include "internal/controlapi/page_endpoints.h"
#include "internal/controlapi/start_stop_endpoints.h"
#include "internal/controlapi/status_endpoint.h"
#include "internal/diagnosis/layer_walk.h"
#include "internal/logging/logger.h"
#include "internal/operatorhint/operator_hint.h"
#include "internal/platform/network/peer_account.h"
#include "internal/platform/process/environment.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::controlapi {

using httpserver::DeferredHandler;
using httpserver::Effect;
using httpserver::QuickHandler;
using httpserver::Request;
using httpserver::Responder;
using httpserver::Route;

std::unique_ptr<Agent> Agent::New(std::string cfg_path, worker::Runner& runner,
                                  worker::State& state, AgentOptions options) {
  return std::unique_ptr<Agent>(new Agent(std::move(cfg_path), runner, state, std::move(options)));
}

Agent::Agent(std::string cfg_path, worker::Runner& runner, worker::State& state,
             AgentOptions options)
    : cfg_path_(std::move(cfg_path)),
      hw_(hwdetect::Detect(options.probe)),
      runner_(runner),
      state_(state),
      options_(std::move(options)),
      doctor_(
          [this] {
            return diagnosis::Walk(
                {.cfg_path = cfg_path_,
                 .default_base_url = std::string(config::DefaultBaseURL),
                 .trust = options_.trust,
                 .environment = platform::GetEnvironmentValue,
                 .poll = [this] { return runner_.PollNow(options_.doctor_poll_limit); },
                 .step_limit = std::chrono::seconds(5)});
          },
          options_.doctor_reuse) {
  const std::string key_path =
      options_.control_key_path.empty() ? ControlKeyPath(cfg_path_) : options_.control_key_path;
  ControlKey key = LoadControlKey(key_path);
  control_key_note_ = std::move(key.note);
  httpserver::ServerOptions server = options_.server;
  server.address = options_.address;
  server.more_addresses = options_.more_addresses;
  server.port = options_.port;
  server.body_limit = kConfigBodyLimit;
  // The page key and the run's tag are this run's alone, never stored
  // (access/page_key.h, page_endpoints.h). Without a key the page's Stop
  // and Start are refused, and the page says to use the command line.
  base::Result<std::string> made_key = NewKey();
  if (!made_key) {
    page_key_note_ = "page key: " + made_key.error().message + "; the page may change nothing";
  }
  const std::string page_key = made_key.value_or(std::string());
  const std::string run = NewKey().value_or(std::string()).substr(0, 16);
  server.gate = std::make_shared<CallerGate>(AccessControl{
      .control_key = std::move(key.key), .identify = options_.identify, .page_key = page_key});
  // Whatever another program left in the agent's origin in this browser
  // (a service worker above all, which would read the page as it passes)
  // is cleared by the first reply it sees; cookies are the host's, shared
  // by every port of it, so the agent, which reads none, leaves them. No
  // window of the origin may hold the agent's page (page_key.h).
  server.browser_headers = {{"Clear-Site-Data", "\"cache\", \"storage\""},
                            {"Cross-Origin-Opener-Policy", "noopener-allow-popups"}};
  server.listeners = options_.listeners;
  server.on_reply = [this, also = std::move(server.on_reply)](const httpserver::ReplySeen& reply) {
    control_metrics_->Observe(reply);
    if (also) also(reply);
  };
  // Reading routes are open to every local account; the others are the
  // operator's to post to (access/access_rule.h).
  std::vector<Route> routes{
      {.path = "/status",
       .handler = QuickHandler{[this](const Request&) {
         return HandleStatus({status_config_, hw_, runner_, state_});
       }},
       .effect = Effect::kReadsOnly},
      {.path = "/config",
       .handler = DeferredHandler{[this](const Request& r, Responder reply) {
         HandleConfig(r, {cfg_path_, update_probe_, mu_}, std::move(reply));
       }},
       .keeps_body = true},
      {.path = "/start",
       .handler = QuickHandler{[this](const Request& r) { return HandleStart(r, runner_); }}},
      {.path = "/stop",
       .handler = QuickHandler{[this](const Request& r) { return HandleStop(r, runner_); }}},
      {.path = "/logs",
       .handler = QuickHandler{[this](const Request& r) {
         return HandleLogs(options_.log_path, r.if_none_match);
       }},
       .effect = Effect::kReadsOnly},
      {.path = "/history",
       .handler = DeferredHandler{
           .answer =
               [this](const Request& r, Responder reply) {
                 history_worker_.Answer(
                     [this, query = r.query] {
                       return HandleHistory(history(), timefmt::Now().unix_nanos, query);
                     },
                     std::move(reply));
               },
           // A page's refresh, a few entries at most, is answered on
           // the I/O thread at once; what may be a whole day waits its
           // turn on the worker.
           .at_once = [this](const Request& r) -> std::optional<httpserver::Response> {
             if (!HistoryIsQuick(history(), r.query)) return std::nullopt;
             return HandleHistory(history(), timefmt::Now().unix_nanos, r.query);
           }},
       .effect = Effect::kReadsOnly},
      {.path = "/metrics",
       .handler = QuickHandler{[this](const Request&) {
         return HandleMetrics({.version = options_.version,
                               .platform = hw_.Platform,
                               .runner = runner_,
                               .state = state_,
                               .polls = polls_,
                               .control = *control_metrics_,
                               .server = {.connections = server_->Connections(),
                                          .turned_away = server_->TurnedAway(),
                                          .budget_bytes = server_->BudgetInUse()}});
       }},
       .effect = Effect::kReadsOnly},
      {.path = "/doctor",
       .handler = DeferredHandler{[this](const Request&, Responder reply) {
         HandleDoctor(doctor_, std::move(reply));
       }},
       .effect = Effect::kReadsOnly},
      {.path = "/health",
       .handler = QuickHandler{[this](const Request&) {
         return HandleHealth({runner_, state_, polls_});
       }},
       .effect = Effect::kReadsOnly},
  };
  const PageOptions page{
      .operator_hint = operatorhint::OperatorHint(key_path), .page_key = page_key, .run = run};
  for (Route& route : PageRoutes(page)) {
    routes.push_back(std::move(route));
  }
  // A label for every route the server is given, the page's files among
  // them, and for no other path.
  std::vector<std::string> route_paths;
  for (const Route& route : routes) route_paths.push_back(route.path);
  control_metrics_.emplace(std::move(route_paths));
  server_ = std::make_unique<httpserver::HTTPServer>(std::move(server), std::move(routes));
}

base::Status Agent::Serve() {
  log_file_.Open();
  // A rotation tool moves the log away and sends a hangup: later entries go
  // to a new file at the same path.
  hangup_watch_ = std::make_unique<platform::HangupWatch>([this] { log_file_.Reopen(); });
  if (!control_key_note_.empty()) logging::Log(control_key_note_);
  if (!page_key_note_.empty()) logging::Log(page_key_note_);
  logging::Log("Agent listening on " + options_.address + ":" + std::to_string(options_.port));
  if (auto listening = server_->Listen(); !listening) return listening;
  if (options_.on_listening) options_.on_listening(server_->Port());
  return server_->Serve();
}

void Agent::Shutdown() { server_->Shutdown(); }

std::optional<std::chrono::steady_clock::time_point> Agent::ProbeIO() { return server_->ProbeIO(); }

}  // namespace corbastrine::controlapi
