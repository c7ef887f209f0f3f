// Where `corbastrine-ctl set` takes the job service's token from: never an
// argument (every account sees a process's arguments), only the first line of
// standard input or a file no other account may read.
//
// Example:
//   base::Result<std::string> token = ReadTokenFile("/root/node.token");
//   // fails for a file of mode 0644: "… can be read by other accounts …"
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::ctl {

// The most read of a token's file or of standard input: a token is a line,
// and far more than that is not one (nor is /dev/zero).
inline constexpr std::size_t kTokenLimit = 64 * 1024;

// The first line of `in`, without its line ending, read no further than
// kTokenLimit; an error when it is empty or longer. `what` names the value
// in messages ("token", "base URL").
[[nodiscard]] base::Result<std::string> ReadTokenLine(std::istream& in,
                                                      std::string_view what = "token");

// The first line of the file at `path`, refused when other accounts may read
// the file: on Linux when its mode gives the group or others read access; on
// Windows when its access list lets everyone, the Users or the
// Authenticated Users group read it. `option` names the file in messages.
[[nodiscard]] base::Result<std::string> ReadTokenFile(const std::string& path,
                                                      std::string_view option = "--token-file",
                                                      std::string_view what = "token");

// The token in `text`, a file's content or what standard input gave: its
// first line, without the white space around it (config::TrimmedText, as
// the agent keeps a token); an error naming `source` when that is empty.
[[nodiscard]] base::Result<std::string> TokenIn(std::string_view text, std::string_view source,
                                                std::string_view what = "token");

}  // namespace corbastrine::ctl
