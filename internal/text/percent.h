// Percent-encoding (RFC 3986 §2.1): bytes a component may not hold as they
// are become "%" and two upper-case hex digits.
//
// Example:
//   text::PercentEncode("rig 7", text::IsUnreserved)  // "rig%207"
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::text {

// Letters, digits and "-._~": what any URI component may hold as it is.
bool IsUnreserved(unsigned char c);

// `text` with every byte for which `keep` is false written as %XX.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace corbastrine::text
