// Prometheus' text exposition format (version 0.0.4), written into one
// string: each family's HELP and TYPE lines, then its samples, with label
// values escaped so that no text can end a value or a line early.
//
// Example:
//   metrics::Exposition out;
//   out.Family("corbastrine_polls_total", "Exchanges with the job service.", "counter");
//   out.Sample("corbastrine_polls_total", {{"outcome", "job"}}, 3);
//   reply.body = out.Take();  // served with kContentType
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "internal/metrics/histogram.h"

namespace corbastrine::metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

class Exposition {
 public:
  // Opens a family; `type` is "counter", "gauge" or "histogram". Its samples
  // follow before the next family.
  void Family(std::string_view name, std::string_view help, std::string_view type);
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  // A histogram's samples: `name`_bucket for each bound and +Inf, _sum, _count.
  void Histogram(std::string_view name, const DurationHistogram::Snapshot& snapshot);

  const std::string& text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  void BeginSample(std::string_view name, std::initializer_list<Label> labels);

  std::string text_;
};

// A label value as the format writes it between quotes: backslash, double
// quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// A sample value: integers without a fraction, others in the shortest form
// that reads back the same, "+Inf", "-Inf" and "NaN".
std::string FormatValue(double value);

}  // namespace corbastrine::metrics
