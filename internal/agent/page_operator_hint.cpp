#include "internal/agent/page_operator_hint.h"

namespace corbastrine::agent {

std::string OperatorHint(std::string_view control_key_path) {
#ifdef _WIN32
  const std::string_view who = "an administrator's elevated process or the service's own account";
#else
  const std::string_view who = "root, the agent's own account or a member of its group";
#endif
  std::string hint = "Only the machine's operator may stop or start the node: ";
  hint += who;
  hint += ", or a request that carries the control key from ";
  hint += control_key_path;
  hint += '.';
  return hint;
}

}  // namespace corbastrine::agent
