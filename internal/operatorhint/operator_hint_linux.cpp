// Linux: root, the agent's own account and its group's members are its
// operators (the packaged agent's group is "corbastrine").
#include "internal/operatorhint/operator_hint.h"

namespace corbastrine::operatorhint {

std::string OperatorHint(std::string_view control_key_path) {
  return "only the machine's operator may change the node: run this as root (sudo), as a member "
         "of the agent's group, or where the control key " +
         std::string(control_key_path) + " can be read";
}

}  // namespace corbastrine::operatorhint
