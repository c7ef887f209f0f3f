// The text format's escaping and number forms: a label value or help text
// holding the format's own delimiters must come out as one value on one line.
#include "internal/metrics/exposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace corbastrine::metrics {
namespace {

TEST(ExpositionTest, LabelValuesAndHelpKeepTheirDelimitersInside) {
  struct Case {
    std::string_view value;
    std::string_view written;
  };
  for (const Case& c :
       {Case{"plain", "plain"}, Case{R"(a\b)", R"(a\\b)"}, Case{R"(say "hi")", R"(say \"hi\")"},
        Case{"two\nlines", R"(two\nlines)"}, Case{"\\\"\n", R"(\\\"\n)"}, Case{"", ""}}) {
    EXPECT_EQ(EscapeLabelValue(c.value), c.written) << c.value;
  }

  Exposition out;
  out.Family("x_total", "Counts \\ things\nover lines.", "counter");
  out.Sample("x_total", {{"a", "1\"}\n"}, {"b", "2"}}, std::uint64_t{7});
  EXPECT_EQ(out.text(),
            "# HELP x_total Counts \\\\ things\\nover lines.\n"
            "# TYPE x_total counter\n"
            "x_total{a=\"1\\\"}\\n\",b=\"2\"} 7\n");
}

TEST(ExpositionTest, ValuesReadBackAsWritten) {
  struct Case {
    double value;
    std::string_view written;
  };
  for (const Case& c : {Case{0, "0"}, Case{1, "1"}, Case{0.05, "0.05"}, Case{2.5, "2.5"},
                        Case{1767225600.123, "1767225600.123"},
                        Case{std::numeric_limits<double>::infinity(), "+Inf"},
                        Case{-std::numeric_limits<double>::infinity(), "-Inf"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "NaN"}}) {
    EXPECT_EQ(FormatValue(c.value), c.written);
  }
}

}  // namespace
}  // namespace corbastrine::metrics
