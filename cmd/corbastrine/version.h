// The program's version, as the start line, /metrics and corbastrine-ctl's
// support bundle show it.
#pragma once

namespace corbastrine::cmd {

inline constexpr const char* kVersion = "vNext";
inline constexpr const char* kStartLine = "Velta Corbastrine vNext starting";

}  // namespace corbastrine::cmd
