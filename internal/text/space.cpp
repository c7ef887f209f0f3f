/*
 * Classifies code points as white space and uses that to trim and split UTF-8 text. Trimming and
 * splitting both walk the text one decoded character at a time and return views into the caller's
 * buffer, so the results are valid only while that text is.
 */
#include "internal/text/space.h"

#include "internal/text/utf8.h"

namespace corbastrine::text {
namespace {

// Invalid bytes decode to a replacement character, which is never space.
bool IsSpaceRune(const Rune& r) { return r.valid() && IsSpace(r.value); }

}  // namespace

bool IsSpace(char32_t c) {
  switch (c) {
    case U' ':
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = DecodeFirst(s);
    if (!IsSpaceRune(r)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    const Rune r = DecodeLast(s);
    if (!IsSpaceRune(r)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t field_start = 0;
  bool in_field = false;
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = DecodeFirst(s.substr(i));
    const bool space = IsSpaceRune(r);
    if (space && in_field) {
      fields.push_back(s.substr(field_start, i - field_start));
      in_field = false;
    } else if (!space && !in_field) {
      field_start = i;
      in_field = true;
    }
    // An invalid byte decodes with size 1, so the walk still advances and the byte stays part of a
    // field.
    i += r.size;
  }
  // Closes a field that runs to the end: "a b" pushes "a" at the space and "b" here.
  if (in_field) fields.push_back(s.substr(field_start));
  return fields;
}

}  // namespace corbastrine::text
