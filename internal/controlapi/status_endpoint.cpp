#include "internal/controlapi/status_endpoint.h"

#include <optional>
#include <string>

#include "internal/config/config_json.h"
#include "internal/controlapi/write_json.h"
#include "internal/httpclient/url.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::controlapi {
namespace {

void WriteHW(jsonout::Writer& json, const hwdetect::HWInfo& hw) {
  json.BeginObject();
  json.Key("platform");
  json.String(hw.Platform);
  json.Key("cpu");
  json.BeginObject();
  json.Key("cores");
  json.Int(hw.CPU.Cores);
  json.EndObject();
  json.Key("gpu");
  json.BeginObject();
  json.Key("present");
  json.Bool(hw.GPU.Present);
  json.Key("vendor");
  json.String(hw.GPU.Vendor);
  json.Key("model");
  json.String(hw.GPU.Model);
  json.Key("vram_mb");
  json.Int(hw.GPU.VRAMMB);
  json.EndObject();
  json.EndObject();
}

// The string a cell holds, or "" when it holds nothing.
std::string valStr(const worker::AtomicCell<std::string>& cell) {
  auto value = cell.Load();
  return value ? *value : std::string();
}

}  // namespace

httpserver::Response HandleStatus(const StatusSources& sources) {
  std::optional<config::Config> cfg;
  if (auto loaded = sources.config.Load()) {
    cfg = std::move(*loaded);
    cfg->Token.clear();  // the token never leaves the machine's file
    // Every account may read /status: a password is masked as the log
    // masks it.
    cfg->API.BaseURL = httpclient::ShownURL(cfg->API.BaseURL);
  }

  // Each field is read on its own; the reply is not one consistent snapshot.
  // "state" and "running" say the same thing, so they come from one read.
  const bool running = sources.runner.IsRunning();
  const char* const state = running ? "running" : "offline";
  const bool online = sources.state.Online.load();
  const std::string last_job = valStr(sources.state.LastJobID);
  const auto last_http = sources.state.LastHTTP.Load();
  const auto last_err = sources.state.LastErr.Load();
  // A URL in it (a reply's body may quote one) shown as any other.
  const std::optional<std::string> shown_err =
      last_err ? std::optional(httpclient::ShownURLs(*last_err)) : std::nullopt;
  const auto last_poll = sources.state.LastPoll.Load();
  const auto problem = sources.state.LastProblem.Load();
  const std::int64_t started_at = sources.state.StartedAt.load();
  const auto next_poll = sources.state.NextPollAt.Load();

  httpserver::Response w;
  // Members in ascending order of their names.
  writeJSON(w, [&](jsonout::Writer& json) -> base::Status {
    json.BeginObject();
    json.Key("config");
    if (cfg) {
      if (auto written = config::WriteConfig(json, *cfg); !written) return written;
    } else {
      json.Null();
    }
    json.Key("hw");
    WriteHW(json, sources.hw);
    json.Key("last_err");
    shown_err ? json.String(*shown_err) : json.Null();
    json.Key("last_http");
    last_http ? json.Int(*last_http) : json.Null();
    json.Key("last_job");
    json.String(last_job);
    json.Key("last_poll");
    last_poll ? json.String(timefmt::FormatRFC3339Nano(*last_poll)) : json.Null();
    json.Key("next_poll");
    if (running && next_poll && next_poll->unix_nanos != 0) {
      json.BeginObject();
      json.Key("asked_by_service");
      json.Bool(next_poll->asked_by_service);
      json.Key("at");
      json.String(timefmt::FormatUTCSeconds(next_poll->unix_nanos));
      json.EndObject();
    } else {
      json.Null();
    }
    json.Key("node_id");
    json.String(cfg ? cfg->NodeID : std::string());
    json.Key("online");
    json.Bool(online);
    json.Key("platform");
    json.String(sources.hw.Platform);
    json.Key("problem");
    if (problem && *problem) {
      const worker::Problem& p = **problem;
      json.BeginObject();
      json.Key("reason");
      json.String(worker::FailureReasonName(p.reason));
      json.Key("line");
      json.String(p.line);
      json.Key("warning");
      json.Bool(p.warning);
      json.EndObject();
    } else {
      json.Null();
    }
    json.Key("running");
    json.Bool(running);
    json.Key("started_at");
    json.String(timefmt::FormatUTCSeconds(started_at));
    json.Key("state");
    json.String(state);
    json.EndObject();
    return base::Ok();
  });
  return w;
}

}  // namespace corbastrine::controlapi
