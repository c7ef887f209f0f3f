/*
 * These tests pin the exact bytes of the JSON output, from single strings and numbers up to nested
 * objects. The string and number helpers are checked through tables, and the Writer by replaying
 * one fixed series of calls. Sizes are compared with the text really produced, because the
 * counting functions must agree with the writing ones byte for byte.
 */
#include "internal/jsonout/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace corbastrine::jsonout {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

// Besides what JSON demands, "<", ">", "&", U+2028 and U+2029 are escaped, while 0x7f passes as it
// is. Bad UTF-8 is replaced byte by byte, and a good character after it survives: in "\xE2\x82z"
// two bytes are replaced and the "z" is kept.
TEST(AppendQuotedTest, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<script>&amp;", R"("\u003cscript\u003e\u0026amp;")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Valid multi-byte characters pass through, U+FFFD itself included.
      {"caf\u00E9 \u20AC \U0001F600 \uFFFD", "\"caf\u00E9 \u20AC \U0001F600 \uFFFD\""},
      // Invalid sequences: one replacement per rejected byte.
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},            // overlong 3-byte
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate U+D800
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xE2\x82", R"("\ufffd\ufffd")"},                      // cut off at the end
      {"\xE2\x82z", R"("\ufffd\ufffdz")"},                    // cut off before ASCII
      {"\x80\xBF", R"("\ufffd\ufffd")"},                      // stray continuations
      {"\xC3\xA9\xC3", "\"\u00E9\\ufffd\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.in), c.want) << "input: " << c.in;
    EXPECT_EQ(QuotedSize(c.in), c.want.size()) << "input: " << c.in;
  }
}

// Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that
// range, so 1e20 is written out in full and 1e21 becomes "1e+21". Exponents carry a sign but no
// padding zero: "1e-7", not "1e-07".
TEST(FormatDoubleTest, ShortestRoundTripText) {
  struct Case {
    double in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {1, "1"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {0.000123, "0.000123"},
      {123456.789, "123456.789"},
      // Beyond 2^53 the shortest digits are padded with zeros, not replaced
      // by the exact binary value.
      {999999999999999900000.0, "999999999999999900000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.25e21, "1.25e+21"},
      {-1e21, "-1e+21"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = FormatDouble(c.in);
    ASSERT_TRUE(got) << c.want << ": " << got.error().message;
    EXPECT_EQ(*got, c.want);
    double back = 0;
    std::from_chars(got->data(), got->data() + got->size(), back);
    // Reading the text back must give the same double. Since -0.0 equals 0, only the text
    // comparison above guards the sign of zero.
    EXPECT_EQ(back, c.in) << *got;
  }
}

// JSON has no way to write NaN or the infinities, so the result is an error and not some
// substitute text.
TEST(FormatDoubleTest, NonFiniteFails) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(FormatDouble(d)) << d;
  }
}

// Every kind of value, nested three deep.
void WriteNested(Writer& w) {
  // Each value inside an object follows its own Key call, and each BeginObject is matched by an
  // EndObject. The two 64-bit extremes show that integers are written exactly, without passing
  // through a double.
  w.BeginObject();
  w.Key("s");
  w.String("a<b");
  w.Key("inner");
  w.BeginObject();
  w.Key("n");
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.Key("d");
  EXPECT_TRUE(w.Double(0.25));
  w.Key("deeper");
  w.BeginObject();
  w.Key("t");
  w.Bool(true);
  w.EndObject();
  w.EndObject();
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("z");
  w.Null();
  w.Key("max");
  w.Int(std::numeric_limits<std::int64_t>::max());
  w.EndObject();
}

TEST(WriterTest, PrettyPrintsNestedObjects) {
  std::string out;
  Writer w(out);
  WriteNested(w);
  EXPECT_EQ(w.Size(), out.size());
  // Each level indents by two spaces, an empty object stays on one line as "{}", and no newline
  // follows the last brace.
  EXPECT_EQ(out, R"({
  "s": "a\u003cb",
  "inner": {
    "n": -9223372036854775808,
    "d": 0.25,
    "deeper": {
      "t": true
    }
  },
  "empty": {},
  "z": null,
  "max": 9223372036854775807
})");
}

// A counting writer's size is what the same calls write, so that a reply
// reserved to it is never copied to grow.
TEST(WriterTest, CountingWriterCountsWhatItWouldWrite) {
  std::string out;
  Writer w(out);
  WriteNested(w);
  // This writer is given no string, so Size is the only thing to read from it.
  Writer counter = Writer::Counting();
  WriteNested(counter);
  EXPECT_EQ(counter.Size(), out.size());
}

// Text already in the string is kept, and a refused double adds nothing. The key before it has
// been written by then, so the output ends after "x": with no value and is not complete JSON.
TEST(WriterTest, AppendsAndLeavesOutputUntouchedOnBadDouble) {
  std::string out = "prefix:";
  Writer w(out);
  w.BeginObject();
  w.Key("x");
  EXPECT_FALSE(w.Double(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "prefix:{\n  \"x\": ");
}

TEST(WriterTest, TopLevelValuesAndEmptyObject) {
  std::string out;
  // BeginObject writes the brace alone. The line break comes with the first key, which is what
  // lets an object without members close as "{}".
  Writer(out).BeginObject();
  EXPECT_EQ(out, "{");
  out.clear();
  Writer w(out);
  w.BeginObject();
  w.EndObject();
  EXPECT_EQ(out, "{}");
  out.clear();
  // A value may stand at the top level with no object around it and no key before it.
  Writer(out).String("\u2028");
  EXPECT_EQ(out, R"("\u2028")");
}

}  // namespace
}  // namespace corbastrine::jsonout
