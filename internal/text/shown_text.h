// Text from outside (a job service's reply, a listener's answer, a file) made
// safe to show: valid UTF-8 with no character that moves a terminal's cursor,
// splits a line where a reader splits it, or starts a control sequence.
//
// Example:
//   std::string line = text::ShownLine(reply_body);            // one line, always
//   std::fputs(text::ShownLines(log_tail).c_str(), stdout);   // keeps \n and \t
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::text {

// `s` as one line: each C0 control (tab and newline included), DEL, C1
// control (U+0080..U+009F, NEL among them), U+2028 and U+2029 written as a
// visible escape ("\x1b", "\u2028"), and each byte that is not valid UTF-8 as
// "\xNN", so that nothing is lost from sight and nothing acts.
std::string ShownLine(std::string_view s);

// The same, but newline and tab are kept as they are: for text shown as
// lines on a terminal (a log's tail, a status report).
std::string ShownLines(std::string_view s);

}  // namespace corbastrine::text
