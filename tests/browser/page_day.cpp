// The real control API and page with a realistic day behind them, for the
// picture of the page in the README (tests/browser/page_picture.py): a full
// 24 hours of history at one exchange every 10 s, mostly without a job,
// a job now and then, a few failures (a short outage of the job service in
// the night, a few 503s in the afternoon), and a runner that polls a stand-in
// job service on loopback while the picture is taken.
//
//   page_day <folder>    serves until SIGTERM; prints "port <n>" once it accepts
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/controlapi/agent.h"
#include "internal/history/history.h"
#include "internal/httpserver/http_server.h"
#include "internal/httpserver/replies.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/runner.h"
#include "internal/worker/state.h"

namespace {

using namespace corbastrine;

void FillDay(history::History& day) {
  const std::int64_t now = timefmt::Now().unix_nanos;
  constexpr std::int64_t kStep = 10'000'000'000;
  const auto n = static_cast<std::int64_t>(history::kCapacity);
  for (std::int64_t i = 0; i < n; ++i) {
    worker::Exchange e{.when = {.unix_nanos = now - (n - i) * kStep},
                       .outcome = worker::Outcome::kNoJob,
                       .http_status = 204,
                       .duration = std::chrono::milliseconds(38 + i % 23)};
    const std::int64_t hour_ago = (n - i) / 360;
    // Jobs come now and then, unevenly.
    if ((i * 2654435761u) % 1000 < 5) {
      e.outcome = worker::Outcome::kJob;
      e.http_status = 200;
      e.duration = std::chrono::milliseconds(61);
      e.job_id = "job-" + std::to_string(40211 + i);
    }
    if (hour_ago == 17 && i % 360 >= 100 && i % 360 < 118) {
      // Three minutes without the job service: nothing answered.
      e.outcome = worker::Outcome::kTransportError;
      e.http_status = 0;
      e.duration = std::chrono::seconds(20);
      e.job_id.clear();
    } else if (hour_ago == 5 && i % 360 >= 200 && i % 360 < 204) {
      e.outcome = worker::Outcome::kHTTPError;
      e.http_status = 503;
      e.duration = std::chrono::milliseconds(45);
      e.job_id.clear();
    }
    day.Record(e);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // The stand-in job service: a job now and then, otherwise nothing to do.
  int asked = 0;
  httpserver::HTTPServer jobs(
      {.address = "127.0.0.1", .port = 0},
      {{.path = "/worker/next",
        .handler = httpserver::QuickHandler{[&](const httpserver::Request&) {
          if (asked++ % 3 != 0) return httpserver::PlainText(204, "");
          httpserver::Response job = httpserver::PlainText(200, R"({"jobId":"job-49311"})");
          job.headers = {{"Content-Type", "application/json"}};
          return job;
        }}}});
  if (!jobs.Listen()) return 1;
  std::future<base::Status> jobs_served =
      std::async(std::launch::async, [&] { return jobs.Serve(); });

  const std::string cfg_path = dir + "/config.json";
  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "rig-7";
  cfg.Payout = "payout-0x51f3";
  cfg.CPU.Cap = 0.5;
  cfg.API.BaseURL = "http://127.0.0.1:" + std::to_string(jobs.Port());
  if (!config::Save(cfg_path, cfg)) return 1;
  const std::string log_path = dir + "/agent.log";
  {
    // The lines the day's failures left, at their times.
    const std::int64_t now = timefmt::Now().unix_nanos;
    const auto at = [&](double hours_ago) {
      return timefmt::FormatLogTime(
          {.unix_nanos = now - static_cast<std::int64_t>(hours_ago * 3600e9)});
    };
    std::ofstream log(log_path);
    log << at(26) << " Agent listening on 127.0.0.1:18181\n"
        << at(17.7) << " poll: http: Get \"https://jobs.example.net/worker/next?nodeId=rig-7\": "
        << "connection refused\n"
        << at(17.65) << " poll: the job service answers again\n"
        << at(5.44) << " poll: http 503: service unavailable\n";
  }

  history::History day;
  FillDay(day);
  worker::State state;
  worker::RunnerOptions runner_options;
  runner_options.jobs_dir = dir + "/jobs";
  runner_options.on_exchange = [&day](const worker::Exchange& e) { day.Record(e); };
  auto runner = worker::Runner::New(cfg_path, state, std::move(runner_options));

  std::promise<std::uint16_t> bound;
  controlapi::AgentOptions options;
  options.log_path = log_path;
  options.port = 0;
  options.history = &day;
  options.probe.search_path = dir;  // no nvidia-smi: the CPU alone
  options.on_listening = [&bound](std::uint16_t port) { bound.set_value(port); };
  auto agent = controlapi::Agent::New(cfg_path, *runner, state, std::move(options));
  std::future<base::Status> served = std::async(std::launch::async, [&] { return agent->Serve(); });
  const std::uint16_t port = bound.get_future().get();
  if (!runner->Start()) return 1;
  std::printf("port %u\n", port);
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  runner->Stop();
  agent->Shutdown();
  jobs.Shutdown();
  (void)served.get();
  (void)jobs_served.get();
  return 0;
}
