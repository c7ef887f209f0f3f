// Windows: the agent's own account, SYSTEM and an administrator's elevated
// process are its operators.
#include "internal/operatorhint/operator_hint.h"

namespace corbastrine::operatorhint {

std::string OperatorHint(std::string_view control_key_path) {
  return "only the machine's operator may change the node: run this from an elevated prompt (Run "
         "as administrator), or where the control key " +
         std::string(control_key_path) + " can be read";
}

}  // namespace corbastrine::operatorhint
