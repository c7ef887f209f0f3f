#include "internal/ctl/commands/doctor_format.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/text/shown_text.h"

namespace corbastrine::ctl {
namespace {

namespace json = boost::json;

std::string Member(const json::object& o, std::string_view name) {
  const json::value* v = o.if_contains(name);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

std::string Padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

base::Result<DoctorReport> FormatDoctor(std::string_view doctor_json) {
  boost::system::error_code ec;
  const json::value reply = json::parse(doctor_json, ec);
  const json::object* top = ec ? nullptr : reply.if_object();
  const json::value* layers = top != nullptr ? top->if_contains("layers") : nullptr;
  if (layers == nullptr || !layers->is_object()) {
    return base::Fail("the agent's check is not the reply this command reads");
  }
  DoctorReport report;
  // Under the result column, for the lines that follow a layer's.
  const std::string indent(20, ' ');
  for (const auto& [name, value] : layers->get_object()) {
    if (!value.is_object()) continue;
    const json::object& layer = value.get_object();
    const std::string result = Member(layer, "result");
    report.text += Padded(text::ShownLine(name), 11) +
                   Padded(result == "failed" ? "FAILED" : text::ShownLine(result), 9) +
                   text::ShownLine(Member(layer, "detail")) + "\n";
    if (const std::string said = Member(layer, "said"); !said.empty()) {
      report.text += indent + "the node recorded: " + text::ShownLine(said) + "\n";
    }
    if (const std::string fix = Member(layer, "fix"); !fix.empty()) {
      report.text += indent + "what to do: " + text::ShownLine(fix) + "\n";
    }
  }
  const json::value* failed = top->if_contains("failed");
  if (failed != nullptr && failed->is_string()) {
    report.text += "first failure: " + text::ShownLine(failed->get_string()) + "\n";
  } else {
    report.passed = true;
    report.text += "every layer passed\n";
  }
  if (const std::string at = Member(*top, "checked_at"); !at.empty()) {
    report.text += "checked at " + text::ShownLine(at) + " (a check is shared for 10 s)\n";
  }
  return report;
}

}  // namespace corbastrine::ctl
