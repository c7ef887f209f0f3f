// The one line that tells someone the agent refused a change what would let
// them make it on this system: shown by corbastrine-ctl after a refusal and
// by the agent's local page. A plain function with no dependencies, so that
// both say the same.
//
// Example:
//   OperatorHint("/etc/velta/corbastrine/control.key")
//   // "only the machine's operator may change the node: run this as root
//   //  (sudo), as a member of the agent's group, or where the control key
//   //  /etc/velta/corbastrine/control.key can be read"
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::operatorhint {

// One line, no newline; `control_key_path` is the key file the agent uses.
std::string OperatorHint(std::string_view control_key_path);

}  // namespace corbastrine::operatorhint
