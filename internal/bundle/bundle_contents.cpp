/*
 * Cuts the agent's JSON replies and log down to what a support bundle may hold, and writes the
 * README that explains the result. Each JSON reply is parsed and the values its path list reaches
 * are copied into a fresh object, so a member that no path names never gets there. Log lines pass
 * by their timestamp and opening words, and the last of them form the tail. The README prints that
 * tail's counts, so the log has to be filtered before the README is written.
 */
#include "internal/bundle/bundle_contents.h"

#include <algorithm>
#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <deque>

namespace corbastrine::bundle {
namespace {

namespace json = boost::json;

// A path into a JSON value: member names, "*" for every member, "[]" for
// every element of an array. The member at the path's end is kept whole.
using Path = std::vector<std::string_view>;

// Copies into `to` what `path` (from `at`) reaches in `from`.
void Keep(const json::value& from, json::value& to, const Path& path, std::size_t at) {
  // The value at the path's end is copied with everything nested in it. A path that stops at an
  // object, as {"hw"} may, therefore also admits members added inside that object later; name the
  // inner members where that matters.
  if (at == path.size()) {
    to = from;
    return;
  }
  const std::string_view step = path[at];
  if (step == "[]") {
    if (!from.is_array()) return;
    const json::array& items = from.get_array();
    // The first path through an array fills it with one null per source element, and later paths
    // find it there and add to the same slots. Element i of the copy thus always belongs to
    // element i of the source, and an element of an unexpected type stays null.
    if (!to.is_array()) to = json::array(items.size());
    json::array& kept = to.get_array();
    for (std::size_t i = 0; i < items.size() && i < kept.size(); ++i) {
      Keep(items[i], kept[i], path, at + 1);
    }
    return;
  }
  if (!from.is_object()) return;
  // Done before any name is compared, so an object none of whose members match still appears as
  // {}. A "problem" that holds neither reason nor warning comes out as "problem":{}, while a null
  // one stays null.
  if (!to.is_object()) to = json::object();
  for (const auto& [name, value] : from.get_object()) {
    if (step != "*" && step != name) continue;
    // Indexing creates the member as null when it is absent and finds it otherwise, which is how
    // {"problem", "reason"} and {"problem", "warning"} end up in one "problem" object.
    Keep(value, to.get_object()[name], path, at + 1);
  }
}

// Runs every path over the same source and target, so the paths add up. Text that does not parse,
// or is not an object, gives ""; an object with nothing to keep gives "{}" and a newline, so
// callers can tell the two apart.
std::string Allowed(std::string_view text, const std::vector<Path>& paths) {
  boost::system::error_code ec;
  const json::value from = json::parse(text, ec);
  if (ec || !from.is_object()) return "";
  json::value to = json::object();
  for (const Path& path : paths) Keep(from, to, path, 0);
  return json::serialize(to) + "\n";
}

// Log messages kept whole: the agent's own, built from its own words,
// addresses, paths and system error texts.
constexpr std::array kWholeMessages = {
    "Velta Corbastrine ",           "Agent listening on ",
    "agent log open failed: ",      "http: not listening on ",
    "http: Accept error: ",         "watchdog: ",
    "config update: save failed: ", "service dispatcher: ",
    "cannot start the poll loop",   "control key",
};
// Messages kept only up to the end of their fixed words: what follows is a
// client's (a refused request's method, path and account) or may quote
// anything (the path a failed handler was asked for, and what it threw).
constexpr std::array kCutMessages = {
    "http: refused ",
    "http: handler for ",
};

// "YYYY/MM/DD HH:MM:SS ": the log's own line prefix.
bool HasLogTime(std::string_view line) {
  // Nineteen characters of date and time plus the space at index 19, so the index checks below
  // stay in range and AllowedLine can cut at 20.
  if (line.size() < 20) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = line[i];
    const bool digit = c >= '0' && c <= '9';
    // Separator positions must hold a non-digit here; the return statement then checks which
    // character it is. Only the shape counts, so a month of 99 would pass.
    const bool want_digit = !(i == 4 || i == 7 || i == 10 || i == 13 || i == 16);
    if (want_digit != digit) return false;
  }
  return line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' &&
         line[16] == ':' && line[19] == ' ';
}

// The line as it may enter the bundle; "" when it may not.
std::string AllowedLine(std::string_view line) {
  if (!HasLogTime(line)) return "";
  const std::string_view message = line.substr(20);
  // Whole messages are tried first, so no entry there may be a prefix of a cut one: adding plain
  // "http: " would let refused requests through with their details.
  for (const char* whole : kWholeMessages) {
    if (message.starts_with(whole)) return std::string(line);
  }
  for (const char* cut : kCutMessages) {
    if (message.starts_with(cut)) {
      // Rebuilt from the time, the fixed words and a note, so nothing after the prefix is copied:
      // "http: refused GET /x" becomes "http: refused (the request's details left out)".
      return std::string(line.substr(0, 20)) + cut + "(the request's details left out)";
    }
  }
  return "";
}

}  // namespace

std::string AllowedStatus(std::string_view status_json) {
  return Allowed(status_json, {{"state"},
                               {"running"},
                               {"online"},
                               {"last_http"},
                               {"last_poll"},
                               {"last_job"},
                               {"started_at"},
                               {"platform"},
                               {"node_id"},
                               {"hw"},
                               {"problem", "reason"},
                               {"problem", "warning"},
                               {"config", "node_id"},
                               {"config", "cpu"},
                               {"config", "gpu"}});
}

// Six paths fill the same entry objects: {"entries":[{"time":1,"x":2}]} comes out as
// {"entries":[{"time":1}]}.
std::string AllowedHistory(std::string_view history_json) {
  return Allowed(history_json, {{"entries", "[]", "time"},
                                {"entries", "[]", "outcome"},
                                {"entries", "[]", "http_status"},
                                {"entries", "[]", "duration_seconds"},
                                {"entries", "[]", "job_id"},
                                {"entries", "[]", "reason"}});
}

// The "*" lets layers of any name through, names included, but only their three listed members.
std::string AllowedDoctor(std::string_view doctor_json) {
  return Allowed(doctor_json, {{"checked_at"},
                               {"failed"},
                               {"ok"},
                               {"layers", "*", "result"},
                               {"layers", "*", "detail"},
                               {"layers", "*", "fix"}});
}

LogTail AllowedLogLines(std::string_view log, std::size_t lines) {
  LogTail tail;
  std::deque<std::string> kept;
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    // The last line may lack a newline; then the whole rest is consumed, since npos + 1 would wrap
    // to 0 and the loop would never end.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (line.empty()) continue;
    std::string allowed = AllowedLine(line);
    if (allowed.empty()) {
      ++tail.left_out;
      continue;
    }
    kept.push_back(std::move(allowed));
    // Dropping the oldest line bounds memory to the tail. Lines dropped here enter neither count:
    // with a limit of 2, three allowed lines and one refused give kept 2 and left_out 1. A limit
    // of 0 keeps nothing.
    if (kept.size() > lines) kept.pop_front();
  }
  tail.kept = kept.size();
  for (const std::string& line : kept) tail.text += line + "\n";
  return tail;
}

std::string ReadmeText(std::string_view made_at, const LogTail& tail,
                       const std::vector<std::string>& missing) {
  // The descriptions are written by hand, so a change to the path lists or message tables above
  // needs the matching change here.
  std::string text =
      "corbastrine support bundle, made " + std::string(made_at) +
      " by corbastrine-ctl bundle.\n"
      "\n"
      "It holds only what any account on the machine may already read from the agent, and\n"
      "facts about the system, each taken by an allow-list: nothing else can enter it.\n"
      "\n"
      "version.txt   the command line's version and build; the agent's is in metrics.txt\n"
      "              (corbastrine_build_info)\n"
      "system.txt    the operating system\n"
      "status.json   /status: polling, the last exchange's time, status and job, the last\n"
      "              failure's reason, the node id, the CPU share and GPU settings, the\n"
      "              hardware found\n"
      "health.txt    /health: its status code and its one line\n"
      "metrics.txt   /metrics, as Prometheus reads it\n"
      "history.json  the day's exchanges: time, outcome, HTTP status, duration, job id,\n"
      "              the failure's reason\n"
      "log.txt       the last lines of the agent's log that are its own known messages\n"
      "doctor.txt    a connection check made now (doctor.json: the same as JSON)\n"
      "service.txt   the service manager's view of the agent's service\n"
      "files.txt     the agent's files: path, size, owner and mode (never their contents)\n"
      "\n"
      "Left out, on purpose:\n"
      "- the settings file's contents, the job service's token and the control key;\n"
      "- the base URL (a URL may hold a password): doctor.txt names the service's host and\n"
      "  port only, and a proxy by its host and port, never its credentials;\n"
      "- the payout address;\n"
      "- every error text that may quote the job service's reply (/status's last_err, what\n"
      "  the service said to the check's poll);\n"
      "- the environment;\n"
      "- log lines that are not the agent's own known messages: " +
      std::to_string(tail.left_out) + " left out, " + std::to_string(tail.kept) +
      " kept; refused requests and failed handlers are kept without their details.\n";
  if (!missing.empty()) {
    text += "\nCould not be had:\n";
    for (const std::string& m : missing) text += "- " + m + "\n";
  }
  return text;
}

}  // namespace corbastrine::bundle
