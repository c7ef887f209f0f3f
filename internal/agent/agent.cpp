/*
 * Builds the control server out of the agent's parts and runs it. The constructor detects the
 * hardware, loads the control key and binds each path to a handler that reaches the agent's
 * members through `this`. Start then opens the log, listens and blocks in Serve, while Shutdown
 * and ProbeIO pass straight to the server.
 */
#include "internal/agent/agent.h"

#include <utility>

#include "internal/agent/control_key.h"
#include "internal/agent/endpoints.h"
#include "internal/agent/health_endpoint.h"
#include "internal/agent/metrics_endpoint.h"
#include "internal/logging/logger.h"
#include "internal/platform/peer_account.h"

namespace corbastrine::agent {

// The route handlers and the reply hook capture `this`, so the agent has to stay at one address;
// it is handed out by pointer.
std::unique_ptr<Agent> Agent::New(std::string cfg_path, worker::Runner& runner,
                                  worker::State& state, AgentOptions options) {
  return std::unique_ptr<Agent>(new Agent(std::move(cfg_path), runner, state, std::move(options)));
}

// Members are initialised in the order the class declares them, so hw_ has to come before
// options_: the other way round, Detect would read a probe already moved from.
Agent::Agent(std::string cfg_path, worker::Runner& runner, worker::State& state,
             AgentOptions options)
    : cfg_path_(std::move(cfg_path)),
      hw_(hwdetect::Detect(options.probe)),
      runner_(runner),
      state_(state),
      options_(std::move(options)) {
  ControlKey key = LoadControlKey(options_.control_key_path.empty() ? ControlKeyPath(cfg_path_)
                                                                    : options_.control_key_path);
  // Kept for Start, which logs it once the log file is open.
  control_key_note_ = std::move(key.note);
  ServerOptions server = options_.server;
  server.address = options_.address;
  server.port = options_.port;
  // HandleConfig cuts the body to the same constant, 1 << 20 = 1048576 bytes, so both limits move
  // together.
  server.body_limit = kConfigBodyLimit;
  server.access =
      AccessControl{.control_key = std::move(key.key), .identify = platform::FindPeerAccount};
  server.listener = options_.listener;
  // The hook from the options is moved into the lambda before the lambda takes its place, so both
  // run: the metrics first, then the hook if one was set.
  server.on_reply = [this, also = std::move(server.on_reply)](const ReplySeen& reply) {
    control_metrics_.Observe(reply);
    if (also) also(reply);
  };
  server_ = std::make_unique<HTTPServer>(
      std::move(server),
      std::vector<Route>{
          {.path = "/status", .handler = QuickHandler{[this](const Request&) {
                                return HandleStatus({status_config_, hw_, runner_, state_});
                              }}},
          {.path = "/config",
           .handler = DeferredHandler{[this](const Request& r, Responder reply) {
             // The update holds references and is still in use after the handler has returned,
             // while the probe runs; they must therefore name members, not locals.
             HandleConfig(r, {cfg_path_, update_probe_, mu_}, std::move(reply));
           }},
           .keeps_body = true},
          {.path = "/start",
           .handler = QuickHandler{[this](const Request& r) { return HandleStart(r, runner_); }}},
          {.path = "/stop",
           .handler = QuickHandler{[this](const Request& r) { return HandleStop(r, runner_); }}},
          {.path = "/logs", .handler = QuickHandler{[this](const Request&) {
                              return HandleLogs(options_.log_path);
                            }}},
          {.path = "/metrics", .handler = QuickHandler{[this](const Request&) {
                                 return HandleMetrics(
                                     {.version = options_.version,
                                      .platform = hw_.Platform,
                                      .runner = runner_,
                                      .state = state_,
                                      .polls = polls_,
                                      .control = control_metrics_,
                                      .server = {.connections = server_->Connections(),
                                                 .budget_bytes = server_->BudgetInUse()}});
                               }}},
          {.path = "/health", .handler = QuickHandler{[this](const Request&) {
                                return HandleHealth({runner_, state_, polls_});
                              }}},
      });
}

// Blocks until the server ends. Serve in http_server.cpp returns a failure even after a plain
// Shutdown ("http: Server closed"), so a failed status alone does not mean a fault.
base::Status Agent::Start() {
  log_file_.Open();
  // A rotation tool moves the log away and sends a hangup: later entries go
  // to a new file at the same path.
  hangup_watch_ = std::make_unique<platform::HangupWatch>([this] { log_file_.Reopen(); });
  if (!control_key_note_.empty()) logging::Log(control_key_note_);
  logging::Log("Agent listening on " + options_.address + ":" + std::to_string(options_.port));
  if (auto listening = server_->Listen(); !listening) return listening;
  // Port() gives the port really bound, which differs from options_.port when that is 0 and the
  // system picks one. The hook runs before Serve, so a slow one delays the first replies.
  if (options_.on_listening) options_.on_listening(server_->Port());
  return server_->Serve();
}

// Returns before the server has stopped: the stop is posted to the accept strand, and Start
// returns later.
void Agent::Shutdown() { server_->Shutdown(); }

std::optional<std::chrono::steady_clock::time_point> Agent::ProbeIO() { return server_->ProbeIO(); }

}  // namespace corbastrine::agent
