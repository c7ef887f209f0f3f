// What the fuzz targets share: a property check that stops the run with a
// clear message, and the bytes-to-text helpers the properties need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "internal/text/utf8.h"

namespace corbastrine::fuzz {

// Ends the run as a crash, so that libFuzzer keeps the input, when a property
// does not hold.
inline void Require(bool holds, const char* what,
                    std::source_location where = std::source_location::current()) {
  if (holds) return;
  std::fprintf(stderr, "property failed at %s:%u: %s\n", where.file_name(),
               static_cast<unsigned>(where.line()), what);
  std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether `s` is UTF-8 throughout, so that writing it as JSON keeps it as it
// is rather than turning bytes into replacement characters.
inline bool IsValidUTF8(std::string_view s) {
  while (!s.empty()) {
    const text::Rune r = text::DecodeFirst(s);
    if (!r.valid()) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace corbastrine::fuzz
