#include <chrono>
#include <filesystem>

#include "internal/bundle/archive.h"
#include "internal/bundle/bundle_contents.h"
#include "internal/bundle/system_facts.h"
#include "internal/ctl/commands/commands.h"
#include "internal/ctl/commands/doctor_format.h"
#include "internal/ctl/reply_outcome.h"
#include "internal/platform/files/new_file.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::ctl {
namespace {

// Lines of the log's tail kept at most.
constexpr std::size_t kLogLines = 500;

#ifdef _WIN32
constexpr const char* kArchiveSuffix = ".zip";
#else
constexpr const char* kArchiveSuffix = ".tar.gz";
#endif

// What the agent was asked, and what of it could not be had.
struct Asked {
  std::vector<std::string> missing;
  bool answered = false;  // by the agent itself, at least once
};

// The reply to GET `target`, or why there was none (noted in `asked`).
std::optional<AgentReply> Ask(const Session& session, const std::string& target,
                              const std::string& file, Asked& asked) {
  std::vector<std::string>& missing = asked.missing;
  base::Result<AgentReply> reply = session.client.Call("GET", target);
  if (!reply) {
    missing.push_back(file + ": " + reply.error().message);
    return std::nullopt;
  }
  if (reply->stranger) {
    // Whatever another account says is not the agent's, and not for a
    // support request.
    missing.push_back(file + ": the port is held by " + *reply->stranger +
                      ", an account the agent does not run as");
    return std::nullopt;
  }
  asked.answered = true;
  return std::move(*reply);
}

// "20270104-221500" from RFC 3339 to the second.
std::string Stamp(const std::string& rfc3339) {
  std::string stamp;
  for (const char c : rfc3339.substr(0, 19)) {
    if (c >= '0' && c <= '9') stamp += c;
    if (c == 'T') stamp += '-';
  }
  return stamp;
}

}  // namespace

ExitCode RunBundle(const Session& session, const std::string& output) {
  const std::int64_t now_nanos = timefmt::Now().unix_nanos;
  const std::string made_at = timefmt::FormatUTCSeconds(now_nanos);
  const std::string host = bundle::HostName();
  const std::string folder =
      "corbastrine-bundle-" + (host.empty() ? "" : host + "-") + Stamp(made_at);
  const std::string path = output.empty() ? folder + kArchiveSuffix : output;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    session.err << "corbastrine-ctl: " << path << " exists already: name another with -o FILE\n";
    return ExitCode::kUsage;
  }

  Asked asked;
  const std::vector<std::string>& missing = asked.missing;
  std::vector<bundle::ArchiveFile> files;
  auto add = [&](std::string name, std::string data) {
    files.push_back({std::move(name), std::move(data)});
  };
  add("version.txt", "corbastrine-ctl " + session.version + "\nbuilt with g++ " __VERSION__ "\n");
  add("system.txt", bundle::OperatingSystem());
  if (const auto status = Ask(session, "/status", "status.json", asked)) {
    add("status.json", bundle::AllowedStatus(status->body));
  }
  if (const auto health = Ask(session, "/health", "health.txt", asked)) {
    add("health.txt", std::to_string(health->status) + "\n" + health->body);
  }
  if (const auto metrics = Ask(session, "/metrics", "metrics.txt", asked)) {
    add("metrics.txt", metrics->body);
  }
  if (const auto history = Ask(session, "/history", "history.json", asked)) {
    add("history.json", bundle::AllowedHistory(history->body));
  }
  bundle::LogTail tail;
  if (const auto log = Ask(session, "/logs", "log.txt", asked)) {
    tail = bundle::AllowedLogLines(log->body, kLogLines);
    add("log.txt", tail.text);
  }
  if (const auto doctor = Ask(session, "/doctor", "doctor.txt", asked)) {
    const std::string allowed = bundle::AllowedDoctor(doctor->body);
    const base::Result<DoctorReport> report = FormatDoctor(allowed);
    add("doctor.txt", report ? report->text : "the agent's check could not be read\n");
    add("doctor.json", allowed);
  }
  add("service.txt", bundle::ServiceView(session.service_name));
  add("files.txt", bundle::FileFacts(session.agent_files));
  files.insert(files.begin(), {"README.txt", bundle::ReadmeText(made_at, tail, missing)});

  const std::int64_t seconds = now_nanos / 1'000'000'000;
#ifdef _WIN32
  const std::string archive = bundle::Zip(folder, files, seconds);
#else
  const std::string archive = bundle::TarGz(folder, files, seconds);
#endif
  // Written whole under another name first: a failure leaves no partial
  // archive, and a file made under `path` meanwhile is never replaced.
  const base::Result<bool> made = platform::CreateNewFile(path, archive);
  if (!made) {
    session.err << "corbastrine-ctl: cannot write " << path << ": " << made.error().message << "\n";
    return ExitCode::kAgentError;
  }
  if (!*made) {
    session.err << "corbastrine-ctl: " << path << " exists already: name another with -o FILE\n";
    return ExitCode::kUsage;
  }
  for (const std::string& m : missing) session.err << "corbastrine-ctl: left out " << m << "\n";
  session.out << "wrote " << path << " (" << archive.size()
              << " bytes): see README.txt inside for what it holds and what was left out\n";
  // The archive still tells what the system can; the status tells a script
  // that it holds nothing of the agent's.
  return asked.answered ? ExitCode::kDone : ExitCode::kNoAgent;
}

}  // namespace corbastrine::ctl
