#include "internal/ctl/commands/status_format.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <exception>

#include "internal/httpclient/url.h"
#include "internal/text/shown_text.h"
#include "internal/timefmt/parse_rfc3339.h"

namespace corbastrine::ctl {
namespace {

namespace json = boost::json;

// The member `key` of `object` as a string; "" when absent or not one.
std::string Text(const json::object* object, std::string_view key) {
  if (object == nullptr) return {};
  const json::value* v = object->if_contains(key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

const json::object* Object(const json::object* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const json::value* v = object->if_contains(key);
  return v != nullptr ? v->if_object() : nullptr;
}

bool Flag(const json::object* object, std::string_view key) {
  if (object == nullptr) return false;
  const json::value* v = object->if_contains(key);
  return v != nullptr && v->is_bool() && v->get_bool();
}

// A JSON number as it would be written: 0.5, 1, 16.
std::string Number(const json::object* object, std::string_view key) {
  if (object == nullptr) return {};
  const json::value* v = object->if_contains(key);
  if (v == nullptr || !v->is_number()) return {};
  if (v->is_double()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v->get_double());
    return buf;
  }
  return json::serialize(*v);
}

void Line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ':';
  out.append(label.size() < 15 ? 15 - label.size() : 1, ' ');
  out += value;
  out += '\n';
}

std::string Or(std::string value, std::string_view none) {
  return value.empty() ? std::string(none) : Printable(value);
}

std::string LastExchange(const json::object& status, std::int64_t now) {
  const std::string poll = Text(&status, "last_poll");
  if (poll.empty()) return "none yet";
  std::string text;
  if (const std::optional<std::int64_t> at = timefmt::ParseRFC3339Seconds(poll)) {
    text = *at <= now ? FormatAge(now - *at) + " ago" : "just now";
  } else {
    text = Printable(poll);
  }
  if (const json::value* http = status.if_contains("last_http"); http && http->is_int64()) {
    text += ", HTTP " + std::to_string(http->get_int64());
  }
  if (const std::string job = Text(&status, "last_job"); !job.empty()) {
    text += ", job " + Printable(job);
  }
  if (const std::string err = Text(&status, "last_err"); !err.empty()) {
    text += ", error: " + Printable(err);
  }
  return text;
}

// When the next exchange is due, and whether the job service asked for the
// wait; "" when none is planned.
std::string NextExchange(const json::object& status, std::int64_t now) {
  const json::object* next = Object(&status, "next_poll");
  const std::string at_text = Text(next, "at");
  const std::optional<std::int64_t> at = timefmt::ParseRFC3339Seconds(at_text);
  if (!at) return {};
  const std::string when = *at > now ? "in " + FormatAge(*at - now) : "now";
  if (!Flag(next, "asked_by_service")) return when;
  return "asked by the job service to wait until " + Printable(at_text) + " (" + when + ")";
}

std::string Hardware(const json::object& status) {
  const json::object* hw = Object(&status, "hw");
  std::string text = Or(Text(hw, "platform"), "unknown platform");
  if (const std::string cores = Number(Object(hw, "cpu"), "cores"); !cores.empty()) {
    text += ", " + cores + " logical processors";
  }
  const json::object* gpu = Object(hw, "gpu");
  if (Flag(gpu, "present")) {
    text += ", GPU " + Printable(Text(gpu, "model"));
    if (const std::string vram = Number(gpu, "vram_mb"); !vram.empty() && vram != "0") {
      text += " (" + vram + " MiB)";
    }
  } else {
    text += ", no GPU found";
  }
  return text;
}

}  // namespace

std::string FormatAge(std::int64_t seconds) {
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 120 * 60) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

std::string Printable(std::string_view text) { return text::ShownLine(text); }

base::Result<std::string> FormatStatus(std::string_view status_json, std::int64_t now_unix_seconds,
                                       std::string_view page_url) {
  json::value parsed;
  try {
    parsed = json::parse(status_json);
  } catch (const std::exception& e) {
    return base::Fail(std::string("the agent's status is not JSON: ") + e.what());
  }
  const json::object* status = parsed.if_object();
  if (status == nullptr) return base::Fail("the agent's status is not a JSON object");

  std::string out;
  Line(out, "polling", Flag(status, "running") ? "yes" : "no (stopped)");
  Line(out, "job service", Flag(status, "online") ? "online" : "not online");
  Line(out, "last exchange", LastExchange(*status, now_unix_seconds));
  if (const json::object* problem = Object(status, "problem")) {
    Line(out, Flag(problem, "warning") ? "warning" : "problem",
         Or(Text(problem, "reason"), "?") + ": " + Printable(Text(problem, "line")));
  }
  if (const std::string next = NextExchange(*status, now_unix_seconds); !next.empty()) {
    Line(out, "next exchange", next);
  }
  if (const json::object* cfg = Object(status, "config")) {
    Line(out, "node id", Or(Text(cfg, "node_id"), "(none)"));
    Line(out, "payout address", Or(Text(cfg, "payout_address"), "(none)"));
    Line(out, "base URL", Or(httpclient::ShownURL(Text(Object(cfg, "api"), "base_url")), "(none)"));
    Line(out, "CPU share", Or(Number(Object(cfg, "cpu"), "cap"), "?"));
    Line(out, "GPU work", Flag(Object(cfg, "gpu"), "enabled") ? "on" : "off");
  } else {
    Line(out, "settings", "the agent cannot read its settings file");
  }
  Line(out, "hardware", Hardware(*status));
  Line(out, "local page", page_url);
  return out;
}

}  // namespace corbastrine::ctl
