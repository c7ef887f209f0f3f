// Who may do what through the control API. Any program on the machine can
// connect to the loopback port, but only the machine's operator may change
// the node; everyone else may look.
//
// - Reading, /status, /logs, /metrics and /health (any method): every local
//   account.
// - Changing, a POST to any other path (/config, /start, /stop): the
//   operator only, that is a request that carries the control key
//   (control_key.h), or one whose connection belongs to root, the agent's own
//   account or a member of its primary group (Linux), or to the agent's own
//   account, SYSTEM or an elevated administrator (Windows). A caller whose
//   account cannot be found may read but not change.
// - Other methods on the changing paths change nothing (their handlers
//   answer 405) and are let through to say so.
//
// The rule does no I/O: the facts come from the caller (admission.h).
//
// Example:
//   MayServe("POST", "/stop", nullptr, /*key_sent=*/false);   // false
//   MayServe("GET", "/status", nullptr, false);               // true
#pragma once

#include <string_view>

#include "internal/platform/peer_account.h"

namespace corbastrine::agent {

// Whether a request with this method and (decoded, clean) path changes
// something, and so is for the operator alone.
bool ChangesNode(std::string_view method, std::string_view path);

// Whether the request may be served. `account` is the account behind the
// connection, nullptr when it was not found; `key_sent` whether the request
// carries the valid control key.
bool MayServe(std::string_view method, std::string_view path, const platform::PeerAccount* account,
              bool key_sent);

}  // namespace corbastrine::agent
