// Comparing protocol words (schemes, host names, header tokens) without
// regard to ASCII case.
#pragma once

#include <algorithm>
#include <string_view>

namespace corbastrine::text {

inline char LowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are equal when ASCII letters are folded to lower case.
// Reads no byte outside either view.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

}  // namespace corbastrine::text
