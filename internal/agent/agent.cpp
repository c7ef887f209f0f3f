#include "internal/agent/agent.h"

#include <utility>

#include "internal/agent/endpoints.h"
#include "internal/logging/logger.h"
#include "internal/platform/files.h"

namespace corbastrine::agent {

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
      options_(std::move(options)) {
  ServerOptions server = options_.server;
  server.address = options_.address;
  server.port = options_.port;
  server.body_limit = kConfigBodyLimit;
  server_ = std::make_unique<HttpServer>(
      std::move(server),
      std::vector<Route>{
          {"/status",
           [this](const Request&) {
             return HandleStatus({status_config_, hw_, runner_, state_});
           }},
          {"/config", nullptr, /*slow=*/true,
           [this](const Request& r, Responder reply) {
             HandleConfig(r, {cfg_path_, update_probe_, config_update_lock_}, std::move(reply));
           },
           /*keeps_body=*/true},
          {"/start", [this](const Request& r) { return HandleStart(r, runner_); }},
          {"/stop", [this](const Request& r) { return HandleStop(r, runner_); }},
          {"/logs", [this](const Request&) { return HandleLogs(options_.log_path); }},
      });
}

Agent::~Agent() {
  if (log_fd_ >= 0) {
    logging::UseStandardError();
    platform::CloseDescriptor(log_fd_);
  }
}

void Agent::ensureLog() {
  (void)platform::MakeDirectories(platform::ParentDirectory(options_.log_path), 0755);
  base::Result<int> fd = platform::OpenForAppend(options_.log_path, 0644);
  if (!fd) {
    logging::UseStandardOutput();
    logging::Log("agent log open failed: " + fd.error().message);
    return;
  }
  log_fd_ = *fd;
  logging::UseStandardOutputAndFile(log_fd_);
}

base::Status Agent::Start() {
  ensureLog();
  logging::Log("Agent listening on " + options_.address + ":" + std::to_string(options_.port));
  if (auto listening = server_->Listen(); !listening) return listening;
  if (options_.on_listening) options_.on_listening(server_->Port());
  return server_->Serve();
}

void Agent::Shutdown() { server_->Shutdown(); }

std::optional<std::chrono::steady_clock::time_point> Agent::ProbeIo() { return server_->ProbeIo(); }

}  // namespace corbastrine::agent
