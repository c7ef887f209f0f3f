#include <filesystem>

#include "internal/ctl/agent_accounts.h"

namespace corbastrine::ctl {

platform::ExpectedServer AgentAccounts(const std::string& config_path, const std::string& key_path,
                                       const std::string& service) {
  return {.owners_of = {std::filesystem::path(config_path).parent_path().string(), key_path},
          .service = service};
}

}  // namespace corbastrine::ctl
