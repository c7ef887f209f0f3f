#include "internal/text/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corbastrine::text {
namespace {

TEST(ShownTextTest, NothingThatActsOrSplitsALineGetsThrough) {
  struct Case {
    const char* name;
    std::string in;
    std::string line;   // ShownLine
    std::string lines;  // ShownLines
  };
  const Case cases[] = {
      {"plain text and UTF-8 kept", "caf\xc3\xa9 ok", "caf\xc3\xa9 ok", "caf\xc3\xa9 ok"},
      {"newline and tab", "a\nb\tc", "a\\x0ab\\x09c", "a\nb\tc"},
      {"carriage return, escape, OSC 52", "\r\x1b]52;c;aGk=\x07", "\\x0d\\x1b]52;c;aGk=\\x07",
       "\\x0d\\x1b]52;c;aGk=\\x07"},
      {"DEL", "a\x7f", "a\\x7f", "a\\x7f"},
      {"C1 CSI and NEL",
       "\xc2\x9b"
       "2K\xc2\x85",
       "\\u009b2K\\u0085", "\\u009b2K\\u0085"},
      {"line and paragraph separators",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\u2028b\\u2029", "a\\u2028b\\u2029"},
      {"bytes that are not UTF-8", "a\xff\xc3", "a\\xff\\xc3", "a\\xff\\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownLine(c.in), c.line);
    EXPECT_EQ(ShownLines(c.in), c.lines);
  }
}

}  // namespace
}  // namespace corbastrine::text
