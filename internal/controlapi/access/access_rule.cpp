#include "internal/controlapi/access/access_rule.h"

#include "internal/text/ascii.h"

namespace corbastrine::controlapi {

bool IsOperator(const platform::PeerAccount& account) {
  return account.own || account.superuser || account.in_own_group || account.elevated_administrator;
}

bool ChangesNode(std::string_view method, httpserver::Effect effect) {
  if (effect == httpserver::Effect::kReadsOnly) return false;
  // The handlers take only "POST", exactly; any spelling of it counts here,
  // so that a handler that grew lenient could never act for a stranger.
  return text::EqualFoldASCII(method, "POST");
}

bool MayServe(std::string_view method, httpserver::Effect effect,
              const platform::PeerAccount* account, bool key_sent) {
  if (!ChangesNode(method, effect)) return true;
  if (key_sent) return true;
  return account != nullptr && IsOperator(*account);
}

}  // namespace corbastrine::controlapi
