// Decoding one UTF-8 character at either end of a byte string, the way the
// white space helpers and the JSON writer both need it.
#pragma once

#include <cstddef>
#include <string_view>

namespace corbastrine::text {

// What a decoding step yields: the character and how many bytes it took.
// Bytes that do not start a valid UTF-8 sequence (overlong forms, surrogates,
// values beyond U+10FFFF, stray continuation bytes, cut-off sequences) yield
// kInvalidRune with a size of 1, so callers step over them one byte at a time.
struct Rune {
  char32_t value = 0;
  std::size_t size = 0;
  bool valid() const { return size > 1 || value != kInvalidRune; }

  static constexpr char32_t kInvalidRune = U'\uFFFD';
};

// The character at the start of `s`; size 0 when `s` is empty.
Rune DecodeFirst(std::string_view s);

// The character at the end of `s`; size 0 when `s` is empty.
Rune DecodeLast(std::string_view s);

}  // namespace corbastrine::text
