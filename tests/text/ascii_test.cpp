#include "internal/text/ascii.h"

#include <gtest/gtest.h>

namespace corbastrine::text {
namespace {

// Case is folded for ASCII letters only, and hex digits read in either case;
// a byte above 0x7F is neither a letter nor a digit.
TEST(ASCIITest, FoldsAndClassifiesASCIIOnly) {
  EXPECT_TRUE(EqualFoldASCII("Chunked", "chunKED"));
  EXPECT_TRUE(EqualFoldASCII("", ""));
  EXPECT_FALSE(EqualFoldASCII("chunked", "chunke"));
  EXPECT_FALSE(EqualFoldASCII("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
  EXPECT_FALSE(EqualFoldASCII("[", "{"));                // 0x5B and 0x7B differ by 0x20 too
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('\xB9'), -1);
  EXPECT_FALSE(IsAlphaASCII('\xE9'));
  EXPECT_FALSE(IsDigitASCII('\xB2'));
}

}  // namespace
}  // namespace corbastrine::text
