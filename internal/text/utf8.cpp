#include "internal/text/utf8.h"

#include <cstdint>

namespace corbastrine::text {
namespace {

constexpr Rune kInvalid{Rune::kInvalidRune, 1};

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Rune DecodeFirst(std::string_view s) {
  if (s.empty()) return {};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  // The lead byte fixes the length and the allowed range of the second byte;
  // the narrowed ranges exclude overlong forms, surrogates and values beyond
  // U+10FFFF.
  std::size_t size = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kInvalid;
  }
  if (s.size() < size) return kInvalid;

  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return kInvalid;
  value = (value << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return kInvalid;
    value = (value << 6) | (b & 0x3F);
  }
  return {value, size};
}

Rune DecodeLast(std::string_view s) {
  if (s.empty()) return {};
  const std::size_t end = s.size();
  if (static_cast<unsigned char>(s[end - 1]) < 0x80) {
    return {static_cast<unsigned char>(s[end - 1]), 1};
  }
  // Step back over at most three continuation bytes to a possible lead byte;
  // the character is valid only if decoding from there ends exactly at the end.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  const Rune r = DecodeFirst(s.substr(start));
  if (start + r.size != end) return kInvalid;
  return r;
}

}  // namespace corbastrine::text
