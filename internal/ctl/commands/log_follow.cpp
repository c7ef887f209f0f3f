#include "internal/ctl/commands/log_follow.h"

namespace corbastrine::ctl {
namespace {

// How much of the end of the previous tail is looked for in the next one:
// a few lines, timestamps and all, are enough to find the place again.
constexpr std::size_t kAnchorBytes = 4096;

}  // namespace

std::string_view LastLines(std::string_view text, std::size_t lines) {
  if (lines == 0) return text.substr(text.size());
  // Past a last line's newline, the search starts before it.
  std::size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
  while (end > 0) {
    const std::size_t nl = text.rfind('\n', end - 1);
    if (nl == text.npos) return text;
    if (--lines == 0) return text.substr(nl + 1);
    end = nl;
  }
  return text;
}

std::string_view NewText(std::string_view previous, std::string_view tail) {
  if (tail.starts_with(previous)) return tail.substr(previous.size());
  // The log went on past a tail's size: the start of the previous tail has
  // gone, its end is still there.
  const std::string_view anchor =
      previous.substr(previous.size() > kAnchorBytes ? previous.size() - kAnchorBytes : 0);
  if (const std::size_t at = tail.find(anchor); at != tail.npos) {
    return tail.substr(at + anchor.size());
  }
  return tail;
}

}  // namespace corbastrine::ctl
