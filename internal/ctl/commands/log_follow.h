// Following the agent's log through the tails /logs gives of it: what of a
// new tail has not been printed yet, whether the log grew, slid past the
// tail's size or was rotated away meanwhile.
//
// Example:
//   std::string shown = LastLines(tail, 20);   // printed first
//   ... next poll ...
//   out << NewText(tail, next_tail);            // only what was written since
#pragma once

#include <cstddef>
#include <string_view>

namespace corbastrine::ctl {

// The last `lines` lines of `text`; a last line without its newline counts
// as one.
std::string_view LastLines(std::string_view text, std::size_t lines);

// What of `tail` follows `previous`, the tail read before: the tail's end
// past the text both share. When none of the end of `previous` is in `tail`
// (the log was rotated and a new one begun, or more was written between the
// two than a tail holds), the whole of `tail`.
std::string_view NewText(std::string_view previous, std::string_view tail);

}  // namespace corbastrine::ctl
