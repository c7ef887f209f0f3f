// Percent-encoding (RFC 3986 §2.1): bytes a component may not hold as they
// are become "%" and two upper-case hex digits; decoding turns each such
// triplet back into its byte.
//
// Example:
//   text::PercentEncode("rig 7", text::IsUnreserved)  // "rig%207"
//   text::PercentDecode("rig%207")                    // "rig 7"
//   text::PercentDecode("rig%2")                      // nullopt
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corbastrine::text {

// Letters, digits and "-._~": what any URI component may hold as it is.
bool IsUnreserved(unsigned char c);

// `text` with every byte for which `keep` is false written as %XX.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

// `text` with every %XX (hex digits in either case) replaced by its byte, and
// every other byte kept; nullopt when a "%" is not followed by two hex
// digits.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace corbastrine::text
