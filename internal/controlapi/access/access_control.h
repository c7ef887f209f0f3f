// What the caller gate is told of who may change the node: the control
// key, and how to find the account behind a connection. The gate judges
// each request by them (caller_gate.h, access_rule.h).
//
// Example:
//   auto gate = std::make_shared<CallerGate>(AccessControl{.control_key = key,
//                                                          .identify = platform::FindPeerAccount});
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "internal/platform/network/peer_account.h"

namespace corbastrine::controlapi {

struct AccessControl {
  // The control key (control_key.h); empty when there is none.
  std::string control_key;
  // The account behind a connection's client end (platform::FindPeerAccount
  // in the agent). Unset, no account is ever known and only the key lets a
  // change in.
  std::function<std::optional<platform::PeerAccount>(const platform::TCPConnection&)> identify =
      nullptr;
  // Refusals are logged at most six times in this window; the count of the
  // rest follows with the first request once it has ended.
  std::chrono::steady_clock::duration refusal_log_window = std::chrono::minutes(1);
  // The page key of this run (page_key.h), without which no change a
  // browser sends is taken; empty: none is.
  std::string page_key = {};
};

}  // namespace corbastrine::controlapi
