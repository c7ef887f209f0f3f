// White space as Unicode defines it, for text that people type or tools print:
// ASCII space, \t \n \v \f \r, U+0085, U+00A0 and the Unicode space separators
// (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// Bytes that are not valid UTF-8 are never white space.
#pragma once

#include <string_view>
#include <vector>

namespace corbastrine::text {

bool IsSpace(char32_t c);

// `s` without its leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// The pieces of `s` between runs of white space; none when `s` is all space.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace corbastrine::text
