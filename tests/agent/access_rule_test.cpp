#include "internal/agent/access_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corbastrine::agent {
namespace {

using platform::PeerAccount;

TEST(AccessRuleTest, ReadsAreOpenAndChangesAreTheOperatorsOrTheKeys) {
  const PeerAccount stranger{.name = "uid 1000 (alice)"};
  const PeerAccount own{.name = "uid 998", .own = true};
  const PeerAccount root{.name = "uid 0", .superuser = true};
  const PeerAccount member{.name = "uid 1001 (bob)", .in_own_group = true};
  const PeerAccount administrator{.name = "S-1-5-21-1-2-3-500", .elevated_administrator = true};
  struct Case {
    std::string method;
    std::string path;
    std::optional<PeerAccount> account;  // none: not found
    bool key_sent;
    bool allowed;
  };
  const Case cases[] = {
      // Reading, whoever asks and however.
      {"GET", "/status", std::nullopt, false, true},
      {"POST", "/status", stranger, false, true},
      {"GET", "/logs", std::nullopt, false, true},
      {"DELETE", "/logs", stranger, false, true},
      {"POST", "/metrics", stranger, false, true},
      {"POST", "/health", std::nullopt, false, true},
      // Changing: a stranger, or someone unknown, is refused...
      {"POST", "/config", stranger, false, false},
      {"POST", "/start", stranger, false, false},
      {"POST", "/stop", std::nullopt, false, false},
      // ...whatever the method's spelling...
      {"post", "/stop", stranger, false, false},
      // ...unless the request carries the key.
      {"POST", "/config", stranger, true, true},
      {"POST", "/stop", std::nullopt, true, true},
      // The operator's accounts need no key.
      {"POST", "/config", own, false, true},
      {"POST", "/config", root, false, true},
      {"POST", "/stop", member, false, true},
      {"POST", "/start", administrator, false, true},
      // Other methods change nothing (their handlers answer 405).
      {"GET", "/config", stranger, false, true},
      {"PUT", "/stop", std::nullopt, false, true},
      // A path the rule does not know is a change when posted to.
      {"POST", "/new-command", stranger, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " from " + (c.account ? c.account->name : "nobody") +
                 (c.key_sent ? " with the key" : ""));
    EXPECT_EQ(MayServe(c.method, c.path, c.account ? &*c.account : nullptr, c.key_sent), c.allowed);
  }
}

}  // namespace
}  // namespace corbastrine::agent
