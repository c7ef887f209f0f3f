// The one line that tells a person whose account may not change the node how
// to get there: shown by the local page when Stop or Start is refused.
// It names the control key's file, never the key.
//
// (A stand-in for the command line's own hint, with the same signature; the
// page takes whichever the program is built with.)
//
// Example:
//   std::string hint = OperatorHint("/etc/velta/corbastrine/control.key");
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::agent {

std::string OperatorHint(std::string_view control_key_path);

}  // namespace corbastrine::agent
