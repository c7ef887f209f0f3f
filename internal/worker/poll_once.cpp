// One exchange with the job service and how its outcome is recorded.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/httpclient/http_rules.h"
#include "internal/platform/files/files.h"
#include "internal/timefmt/timestamp.h"
#include "internal/worker/next_job.h"
#include "internal/worker/runner.h"
#include "internal/worker/service_wait.h"

namespace corbastrine::worker {

namespace {

constexpr const char* kNoJob = "ok but no jobId (payload?)";

// "scheme://authority" of an absolute URL: all before its path, query or
// fragment.
std::string OriginOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

base::Status Runner::pollOnce(std::stop_token stop, std::uint64_t generation) {
  asked_wait_.reset();
  base::Result<config::Config> cfg = config::Load(cfg_path_);
  if (!cfg) {
    if (Record(generation, [&] {
          state_.LastErr.Store("config load: " + cfg.error().message);
          state_.LastProblem.Store(SettingsProblem(cfg_path_, cfg.error().message));
          state_.Online = false;
        })) {
      Tell(Exchange{.when = timefmt::Now(),
                    .outcome = Outcome::kConfigError,
                    .reason = FailureReason::kSettings});
    }
    return std::unexpected(cfg.error());
  }

  // A URL that cannot be formed ends the exchange before anything is
  // contacted; no call was made, so LastPoll stays as it was.
  base::Result<std::string> url = NextJobURL(*cfg, config::DefaultBaseURL);
  if (!url) {
    if (Record(generation, [&] {
          state_.LastErr.Store("http: " + url.error().message);
          state_.LastProblem.Store(SettingsProblem(
              cfg_path_,
              "its base URL is not an absolute http or https URL (" + url.error().message + ")"));
          state_.Online = false;
        })) {
      Tell(Exchange{.when = timefmt::Now(),
                    .outcome = Outcome::kConfigError,
                    .reason = FailureReason::kSettings});
    }
    return std::unexpected(url.error());
  }

  // A session or connection made with one job service is never taken to
  // another: a base URL with another scheme, account, host or port starts
  // afresh.
  const std::string origin = OriginOf(*url);
  if (origin_ && *origin_ != origin) client_->Forget();
  origin_ = origin;

  httpclient::HTTPRequest request;
  request.url = std::move(*url);
  request.timeout = options_.request_timeout;
  request.body_limit = kReplyBodyLimit;
  if (!cfg->Token.empty()) request.headers.emplace_back("Authorization", "Bearer " + cfg->Token);
  request.headers.emplace_back("Accept", "application/json");

  // Stop does not wait for this exchange, so it records the cancellation in
  // the exchange's place, in the words the client would use. Only that line
  // is held through the call: with the URL in it, it may be megabytes.
  const auto canceled = [&request] {
    return httpclient::Describe(request.url, httpclient::Canceled());
  };
  std::string canceled_line = "http: " + canceled().message;
  const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  if (!Record(generation, [&] {
        mu_.AssertHeld();
        canceled_ = std::move(canceled_line);
        call_began_ = began;
      })) {
    return std::unexpected(canceled());
  }

  base::Result<httpclient::HTTPResponse> response = client_->Get(request, stop);
  const std::chrono::steady_clock::duration took = std::chrono::steady_clock::now() - began;
  // What came back is this exchange's to record, unless a stop came first
  // and recorded the cancellation in its place: from here on a stop leaves
  // the outcome to the exchange, so that the State, the metrics, the
  // history and last_job.txt all tell the same one.
  bool ours = false;
  {
    const base::MutexLock lock(mu_);
    ours = canceled_.has_value();
    canceled_.reset();
  }
  if (!ours) return std::unexpected(canceled());

  // The outcome, then recorded in one go.
  bool online = true;
  std::string err;
  std::optional<int> http;
  std::optional<std::string> job;  // absent: LastJobID is left as it is
  Outcome outcome = Outcome::kNoJob;
  base::Status result = base::Ok();
  if (!response) {
    outcome = Outcome::kTransportError;
    online = false;
    err = "http: " + response.error().message;
    result = std::unexpected(response.error());
  } else {
    const int status = response->status;
    http = status;
    asked_wait_ =
        AskedWait({.status = status, .retry_after = response->retry_after, .date = response->date},
                  timefmt::Now().unix_nanos / 1'000'000'000,
                  std::chrono::ceil<std::chrono::seconds>(options_.period));
    if (status == 204) {
      job = "";
    } else if (status < 200 || status > 299) {
      outcome = Outcome::kHTTPError;
      err = "http " + std::to_string(status) + ": " + response->body;
      result = base::Fail("bad http " + std::to_string(status));
    } else {
      job = DecodeNextJob(response->body).JobID;
      if (job->empty()) {
        err = kNoJob;
      } else {
        outcome = Outcome::kJob;
      }
    }
  }

  const timefmt::Timestamp now = timefmt::Now();
  std::optional<Problem> problem = Diagnose({.url = request.url,
                                             .timeout = request.timeout,
                                             .body_limit = request.body_limit,
                                             .now_unix_seconds = now.unix_nanos / 1'000'000'000},
                                            response);
  // The poll goes without a node id, as the settings say, but the service
  // cannot tell this node from any other: said while nothing worse is.
  if (!problem && cfg->NodeID.empty()) problem = NoNodeIDWarning(cfg_path_);
  {
    const base::MutexLock lock(mu_);
    state_.LastPoll.Store(now);
    if (http) state_.LastHTTP.Store(*http);
    if (job) state_.LastJobID.Store(*job);
    state_.LastErr.Store(std::move(err));
    state_.LastProblem.Store(problem);
    // A stop since the reply came has made the node offline already.
    state_.Online = online && generation == generation_;
  }
  Tell(Exchange{
      .when = now,
      .outcome = outcome,
      .http_status = http.value_or(0),
      .duration = took,
      .job_id = outcome == Outcome::kJob ? *job : std::string(),
      .reason = problem && !problem->warning ? std::optional(problem->reason) : std::nullopt,
      .date = response ? response->date : std::string(),
      .asked_wait = asked_wait_.has_value()});
  if (job && !job->empty()) WriteLastJob(*job);
  return result;
}

void Runner::WriteLastJob(const std::string& job_id) {
  // Both failures are ignored: the State already holds the job.
  const std::string path = options_.jobs_dir + "/last_job.txt";
  (void)config::EnsureDir(path);
  (void)platform::WriteWholeFile(path, job_id + "\n", 0644);
}

}  // namespace corbastrine::worker
