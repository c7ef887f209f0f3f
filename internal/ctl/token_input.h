// Where `corbastrine-ctl set` takes the job service's token from: never an
// argument (every account sees a process's arguments), only the first line of
// standard input or a file no other account may read.
//
// Example:
//   base::Result<std::string> token = ReadTokenFile("/root/node.token");
//   // fails for a file of mode 0644: "… can be read by other accounts …"
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::ctl {

// The token on the first line of `in` (see TokenIn); an error when there is
// none.
[[nodiscard]] base::Result<std::string> ReadTokenLine(std::istream& in);

// The first line of the file at `path`, refused when other accounts may read
// the file: on Linux when its mode gives the group or others read access; on
// Windows when its access list lets everyone, the Users or the
// Authenticated Users group read it.
[[nodiscard]] base::Result<std::string> ReadTokenFile(const std::string& path);

// The token in `text`, a file's content or what standard input gave: its
// first line, without the white space around it (config::TrimmedText, as
// the agent keeps a token); an error naming `source` when that is empty.
[[nodiscard]] base::Result<std::string> TokenIn(std::string_view text, std::string_view source);

}  // namespace corbastrine::ctl
