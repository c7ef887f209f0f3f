// The control API's client: one HTTP/1.1 request to the agent on a loopback
// address, carrying the control key when there is one, and its reply. Every
// request is on a connection of its own, given up after a time limit.
//
// Example:
//   ControlClient client({.address = "127.0.0.1", .port = 18181}, key);
//   base::Result<AgentReply> reply = client.Call("GET", "/status");
//   if (!reply) ...  // no agent answered: reply.error().message says why
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/ctl/arguments.h"

namespace corbastrine::ctl {

struct AgentReply {
  int status = 0;
  std::string body;
};

class ControlClient {
 public:
  // `control_key`: 64 hexadecimal digits, or empty to send none. The key
  // goes only with requests that change something (reads need none), and to
  // a loopback address only, whatever `agent` says.
  ControlClient(Endpoint agent, std::string control_key,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

  // An error when no reply came: refused, reset, cut short or too slow.
  [[nodiscard]] base::Result<AgentReply> Call(std::string_view method, std::string_view target,
                                              std::string body = {}) const;

  const Endpoint& agent() const { return agent_; }

 private:
  Endpoint agent_;
  std::string control_key_;
  std::chrono::milliseconds limit_;
};

}  // namespace corbastrine::ctl
