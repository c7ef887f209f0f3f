// Windows: small helpers on URLs shared by the URL check and the WinHTTP
// client.
#pragma once

#include <string_view>

namespace corbastrine::platform {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool IsHttpScheme(std::string_view scheme);

}  // namespace corbastrine::platform
