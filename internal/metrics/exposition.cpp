/*
 * Builds the text by appending to one string, so the output stands in the order of the calls.
 * Family writes the two header lines; both Sample overloads share BeginSample for the name and
 * labels, then add the value and the line feed. Histogram goes through Sample for each of its
 * lines, so label escaping and number formats match those of plain samples.
 */
#include "internal/metrics/exposition.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace corbastrine::metrics {

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string FormatValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough and the error code needs no check. to_chars writes no terminating null, hence
  // the end pointer below.
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

void Exposition::Family(std::string_view name, std::string_view help, std::string_view type) {
  // HELP text escapes backslash and line feed only.
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  for (const char c : help) {
    if (c == '\\') {
      text_ += "\\\\";
    } else if (c == '\n') {
      text_ += "\\n";
    } else {
      text_ += c;
    }
  }
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void Exposition::BeginSample(std::string_view name, std::initializer_list<Label> labels) {
  text_ += name;
  // Without labels the braces are left out too: `name 3`, against `name{outcome="job"} 3`.
  if (labels.size() != 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, value] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label;
      text_ += "=\"";
      text_ += EscapeLabelValue(value);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
}

void Exposition::Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  BeginSample(name, labels);
  text_ += FormatValue(value);
  text_ += '\n';
}

void Exposition::Sample(std::string_view name, std::initializer_list<Label> labels,
                        std::uint64_t value) {
  BeginSample(name, labels);
  // Kept an integer throughout: above 2^53 a double could no longer hold every count exactly.
  text_ += std::to_string(value);
  text_ += '\n';
}

void Exposition::Histogram(std::string_view name, const DurationHistogram::Snapshot& snapshot) {
  const std::string bucket = std::string(name) + "_bucket";
  for (std::size_t i = 0; i < DurationHistogram::kBounds.size(); ++i) {
    const std::string bound = FormatValue(DurationHistogram::kBounds[i]);
    Sample(bucket, {{"le", bound}}, snapshot.cumulative[i]);
  }
  Sample(bucket, {{"le", "+Inf"}}, snapshot.count);
  Sample(std::string(name) + "_sum", {}, snapshot.sum_seconds);
  Sample(std::string(name) + "_count", {}, snapshot.count);
}

}  // namespace corbastrine::metrics
