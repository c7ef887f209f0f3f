#include "internal/text/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corbastrine::text {
namespace {

TEST(PercentTest, EncodesWhatMayNotStandAndDecodesBack) {
  EXPECT_EQ(PercentEncode("rig 7/a~b-c_d.e", IsUnreserved), "rig%207%2Fa~b-c_d.e");
  // Upper-case digits, every byte value, NUL and bytes above 0x7F included.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = PercentEncode(all, IsUnreserved);
  EXPECT_NE(encoded.find("%00"), std::string::npos);
  EXPECT_NE(encoded.find("%FF"), std::string::npos);
  EXPECT_EQ(encoded.find("%ff"), std::string::npos);
  EXPECT_EQ(PercentDecode(encoded), all);
}

TEST(PercentTest, DecodesEitherCaseAndRefusesABrokenEscape) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain+text", "plain+text"},  // "+" is not a space here
      {"%41%62", "Ab"},
      {"%2f%2F", "//"},
      {"%00", std::string(1, '\0')},
      {"100%25", "100%"},
      {"%2541", "%41"},  // decoded once only
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"a%zz", std::nullopt},
      {"%g1", std::nullopt},
      {"ok%4", std::nullopt},  // cut off at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentDecode(c.in), c.want);
  }
}

}  // namespace
}  // namespace corbastrine::text
