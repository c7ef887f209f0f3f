// Who may do what through the control API. Any program on the machine can
// connect to the loopback port, but only the machine's operator may change
// the node; everyone else may look.
//
// - Reading, /status and /logs (any method; their routes are marked
//   Effect::kReadsOnly in agent.cpp): every local account.
// - Changing, a POST to any other route (/config, /start, /stop): the
//   operator only, that is a request that carries the control key
//   (control_key.h), or one whose connection belongs to root, the agent's own
//   account or a member of its primary group (Linux), or to the agent's own
//   account, SYSTEM or an elevated administrator (Windows). A caller whose
//   account cannot be found may read but not change.
// - Other methods on the changing routes change nothing (their handlers
//   answer 405) and are let through to say so.
//
// The rule does no I/O: the facts come from the caller gate (caller_gate.h).
//
// Example:
//   MayServe("POST", Effect::kChanges, nullptr, /*key_sent=*/false);   // false
//   MayServe("GET", Effect::kReadsOnly, nullptr, false);               // true
#pragma once

#include <string_view>

#include "internal/httpserver/http_types.h"
#include "internal/platform/network/peer_account.h"

namespace corbastrine::controlapi {

// Whether a request with this method, to a route with this effect, changes
// something, and so is for the operator alone.
bool ChangesNode(std::string_view method, httpserver::Effect effect);

// Whether an account is one of the operator's.
bool IsOperator(const platform::PeerAccount& account);

// Whether the request may be served. `account` is the account behind the
// connection, nullptr when it was not found; `key_sent` whether the request
// carries the valid control key.
bool MayServe(std::string_view method, httpserver::Effect effect,
              const platform::PeerAccount* account, bool key_sent);

}  // namespace corbastrine::controlapi
