// Whom the command line takes for the agent before it sends a secret. On
// Windows owning the settings folder proves nothing: any signed-in user can
// own a folder made under the drive's root.
#include "internal/ctl/agent_accounts.h"

#include <gtest/gtest.h>

namespace corbastrine::ctl {
namespace {

TEST(AgentAccountsTest, FolderOwnersCountOnLinuxAloneAndTheServiceEverywhere) {
  const platform::ExpectedServer who = AgentAccounts(
      "/etc/velta/corbastrine/config.json", "/etc/velta/corbastrine/control.key", "corbastrine");
  EXPECT_EQ(who.service, "corbastrine");
#ifdef _WIN32
  EXPECT_TRUE(who.owners_of.empty());
#else
  EXPECT_EQ(who.owners_of, (std::vector<std::string>{"/etc/velta/corbastrine",
                                                     "/etc/velta/corbastrine/control.key"}));
#endif
}

}  // namespace
}  // namespace corbastrine::ctl
