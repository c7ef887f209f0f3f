/*
 * Compares ASCII text without regard to case and independently of the locale.
 */
#include "internal/platform/url_parts.h"

#include <algorithm>

namespace corbastrine::platform {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Capitals lie 32 below their small letters: 'H' (72) becomes 'h' (104). Other bytes must match
  // exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsHttpScheme(std::string_view scheme) {
  return EqualsIgnoreCase(scheme, "http") || EqualsIgnoreCase(scheme, "https");
}

}  // namespace corbastrine::platform
