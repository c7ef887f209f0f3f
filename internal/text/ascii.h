// ASCII character classes and comparing protocol words (schemes, host names,
// header tokens) without regard to ASCII case. Bytes outside ASCII belong to
// no class here, whatever the locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace corbastrine::text {

inline bool IsDigitASCII(char c) { return c >= '0' && c <= '9'; }

inline bool IsAlphaASCII(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of a hexadecimal digit (either case); -1 for any other byte.
inline int HexDigitValue(char c) {
  if (IsDigitASCII(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline char LowerASCII(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are equal when ASCII letters are folded to lower case.
// Reads no byte outside either view.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

}  // namespace corbastrine::text
