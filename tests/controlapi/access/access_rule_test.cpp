#include "internal/controlapi/access/access_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corbastrine::controlapi {
namespace {

using httpserver::Effect;
using platform::PeerAccount;

TEST(AccessRuleTest, ReadsAreOpenAndChangesAreTheOperatorsOrTheKeys) {
  const PeerAccount stranger{.name = "uid 1000 (alice)"};
  const PeerAccount own{.name = "uid 998", .own = true};
  const PeerAccount root{.name = "uid 0", .superuser = true};
  const PeerAccount member{.name = "uid 1001 (bob)", .in_own_group = true};
  const PeerAccount administrator{.name = "S-1-5-21-1-2-3-500", .elevated_administrator = true};
  struct Case {
    std::string method;
    Effect effect;
    std::optional<PeerAccount> account;  // none: not found
    bool key_sent;
    bool allowed;
  };
  const Case cases[] = {
      // Reading, whoever asks and however.
      {"GET", Effect::kReadsOnly, std::nullopt, false, true},
      {"POST", Effect::kReadsOnly, stranger, false, true},
      {"DELETE", Effect::kReadsOnly, stranger, false, true},
      // Changing: a stranger, or someone unknown, is refused...
      {"POST", Effect::kChanges, stranger, false, false},
      {"POST", Effect::kChanges, std::nullopt, false, false},
      // ...whatever the method's spelling...
      {"post", Effect::kChanges, stranger, false, false},
      // ...unless the request carries the key.
      {"POST", Effect::kChanges, stranger, true, true},
      {"POST", Effect::kChanges, std::nullopt, true, true},
      // The operator's accounts need no key.
      {"POST", Effect::kChanges, own, false, true},
      {"POST", Effect::kChanges, root, false, true},
      {"POST", Effect::kChanges, member, false, true},
      {"POST", Effect::kChanges, administrator, false, true},
      // Other methods change nothing (their handlers answer 405).
      {"GET", Effect::kChanges, stranger, false, true},
      {"PUT", Effect::kChanges, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + (c.effect == Effect::kReadsOnly ? " to a read" : " to a change") +
                 " from " + (c.account ? c.account->name : "nobody") +
                 (c.key_sent ? " with the key" : ""));
    EXPECT_EQ(MayServe(c.method, c.effect, c.account ? &*c.account : nullptr, c.key_sent),
              c.allowed);
  }
}

}  // namespace
}  // namespace corbastrine::controlapi
