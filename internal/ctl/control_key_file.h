// The agent's control key, read from its file when this account may read it,
// so that the operator's tools are let in wherever the agent cannot tell who
// is calling. Never shown: it goes into the Authorization header alone.
//
// Example:
//   std::string key = ReadControlKey("/etc/velta/corbastrine/control.key");
//   ControlClient client(agent, key, accounts);  // empty key: none is sent
#pragma once

#include <string>

namespace corbastrine::ctl {

// The key at `path`: 64 hexadecimal digits, as the agent writes them. Empty
// when the file is missing, unreadable to this account, open to every
// account (the agent uses no key then) or holds no key.
std::string ReadControlKey(const std::string& path);

}  // namespace corbastrine::ctl
