#include "internal/ctl/agent_accounts.h"

namespace corbastrine::ctl {

platform::ExpectedServer AgentAccounts(const std::string&, const std::string&,
                                       const std::string& service) {
  return {.owners_of = {}, .service = service};
}

}  // namespace corbastrine::ctl
