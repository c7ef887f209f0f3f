#include "internal/text/space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corbastrine::text {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(IsSpaceTest, UnicodeWhiteSpaceOnly) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // Near misses: zero-width space, BOM, the replacement character, letters.
  for (char32_t c : {U'\u200B', U'\uFEFF', U'\uFFFD', U'\u001F', U'a', U'\u0084', U'\u2027'}) {
    EXPECT_FALSE(IsSpace(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TrimSpaceTest, Cases) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"  abc  ", "abc"},
      {"a b", "a b"},
      // Multi-byte spaces at both ends: NBSP, ideographic space, NEL.
      {"\u00A0\u3000x y\u0085\u2029", "x y"},
      // A multi-byte letter right before trailing space is kept whole.
      {"\u00E9 ", "\u00E9"},
      // Invalid bytes are not space, wherever they stand.
      {" \xA0x\xA0 ", "\xA0x\xA0"},
      // A lone continuation byte after a valid space stops the trim at the end.
      {"x\u3000\x80", "x\u3000\x80"},
      // The bytes of U+3000 with its lead byte missing are not space.
      {"x\x80\x80", "x\x80\x80"},
      // A cut-off NBSP (lead byte only) is not space.
      {"\xC2 x \xC2", "\xC2 x \xC2"},
      // Overlong encoding of a space (C0 A0) is invalid, not space.
      {"\xC0\xA0x", "\xC0\xA0x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << "input: " << c.in;
  }
}

TEST(FieldsTest, SplitsAtRunsOfSpace) {
  EXPECT_THAT(Fields("  NVIDIA  GeForce\tRTX\u00A04090 \n"),
              ElementsAre("NVIDIA", "GeForce", "RTX", "4090"));
  EXPECT_THAT(Fields("one"), ElementsAre("one"));
  EXPECT_THAT(Fields(""), IsEmpty());
  EXPECT_THAT(Fields(" \u2003\t "), IsEmpty());
  // Invalid bytes belong to the field they stand in.
  EXPECT_THAT(Fields("a\xFF b \xE3\x80"), ElementsAre("a\xFF", "b", "\xE3\x80"));
}

}  // namespace
}  // namespace corbastrine::text
