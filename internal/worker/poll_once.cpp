// One exchange with the job service and how its outcome is recorded.
#include <string>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/platform/files.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/next_job.h"
#include "internal/worker/runner.h"

namespace corbastrine::worker {

namespace {

// Bytes of a reply body read at most; the rest is never read.
constexpr std::size_t kBodyLimit = 1 << 20;

constexpr const char* kNoJob = "ok but no jobId (payload?)";

}  // namespace

base::Status Runner::pollOnce(std::stop_token stop) {
  base::Result<config::Config> cfg = config::Load(cfgPath_);
  if (!cfg) {
    state_.LastErr.Store("config load: " + cfg.error().message);
    state_.Online = false;
    return std::unexpected(cfg.error());
  }

  // A URL that cannot be formed ends the exchange before anything is
  // contacted; no call was made, so LastPoll stays as it was.
  base::Result<std::string> url = NextJobURL(*cfg, config::DefaultBaseURL);
  if (!url) {
    state_.LastErr.Store("http: " + url.error().message);
    state_.Online = false;
    return std::unexpected(url.error());
  }

  platform::HttpRequest request;
  request.url = *url;
  request.timeout = options_.request_timeout;
  request.body_limit = kBodyLimit;
  if (!cfg->Token.empty()) request.headers.emplace_back("Authorization", "Bearer " + cfg->Token);
  request.headers.emplace_back("Accept", "application/json");

  base::Result<platform::HttpResponse> response = client_->Get(request, stop);
  state_.LastPoll.Store(timefmt::Now());
  if (!response) {
    state_.LastErr.Store("http: " + response.error().message);
    state_.Online = false;
    return std::unexpected(response.error());
  }

  const int status = response->status;
  state_.LastHTTP.Store(status);
  if (status == 204) {
    state_.Online = true;
    state_.LastErr.Store("");
    state_.LastJobID.Store("");
    return base::Ok();
  }
  if (status < 200 || status > 299) {
    state_.LastErr.Store("http " + std::to_string(status) + ": " + response->body);
    state_.Online = true;
    return base::Fail("bad http " + std::to_string(status));
  }

  const NextJob job = DecodeNextJob(response->body);
  if (job.JobID.empty()) {
    state_.LastJobID.Store("");
    state_.LastErr.Store(kNoJob);
    state_.Online = true;
    return base::Ok();
  }
  state_.LastJobID.Store(job.JobID);
  state_.LastErr.Store("");
  state_.Online = true;
  writeLastJob(job.JobID);
  return base::Ok();
}

void Runner::writeLastJob(const std::string& job_id) {
  // Both failures are ignored: the State already holds the job.
  const std::string path = options_.jobs_dir + "/last_job.txt";
  (void)config::EnsureDir(path);
  (void)platform::WriteWholeFile(path, job_id + "\n", 0644);
}

}  // namespace corbastrine::worker
