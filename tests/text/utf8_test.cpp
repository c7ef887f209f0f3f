#include "internal/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace corbastrine::text {
namespace {

constexpr char32_t kInvalid = Rune::kInvalidRune;

// Each end of a string decodes alike: the character and the bytes it took,
// or the replacement character over one byte for what is not UTF-8.
TEST(UTF8Test, DecodesEitherEndOrStepsOverOneBadByte) {
  struct Case {
    std::string name;
    std::string bytes;  // one character, or one bad sequence
    char32_t value;
    std::size_t size;  // at the start; the end steps back as far when valid
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "a", U'a', 1, true},
      {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
      {"three bytes", "\xE2\x80\xA8", U'\u2028', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"the largest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"the replacement character itself", "\xEF\xBF\xBD", kInvalid, 3, true},
      {"overlong slash", "\xC0\xAF", kInvalid, 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", kInvalid, 1, false},
      {"surrogate", "\xED\xA0\x80", kInvalid, 1, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kInvalid, 1, false},
      {"stray continuation", "\x80", kInvalid, 1, false},
      {"cut off", "\xE2\x80", kInvalid, 1, false},
      {"no lead byte", "\xFF", kInvalid, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rune first = DecodeFirst(c.bytes + "x");
    EXPECT_EQ(first.value, c.value);
    EXPECT_EQ(first.size, c.size);
    EXPECT_EQ(first.valid(), c.valid);
    const Rune last = DecodeLast("x" + c.bytes);
    EXPECT_EQ(last.value, c.value);
    EXPECT_EQ(last.valid(), c.valid);
    EXPECT_EQ(last.size, c.valid ? c.size : 1u);
  }
  EXPECT_EQ(DecodeFirst("").size, 0u);
  EXPECT_EQ(DecodeLast("").size, 0u);
}

}  // namespace
}  // namespace corbastrine::text
