// The control API's client: one HTTP/1.1 request to the agent on a loopback
// address, carrying the control key when there is one, and its reply. Every
// request is on a connection of its own, given up after a time limit.
//
// While the agent is down any account may listen on its port, so before a
// request carries a secret (the key, a token) the system is asked which
// account holds the other end of that very connection: unless it is one the
// agent may run as, nothing is sent and the call fails as if no agent
// answered. Other requests go all the same, their reply marked when it comes
// from another account.
//
// Example:
//   ControlClient client({.address = "127.0.0.1", .port = 18181}, key,
//                        {.owners_of = {key_path}, .service = "corbastrine"});
//   base::Result<AgentReply> reply = client.Call("GET", "/status");
//   if (!reply) ...  // no agent answered: reply.error().message says why
//   if (reply->stranger) ...  // "uid 4242": someone else answered
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/ctl/arguments.h"
#include "internal/platform/network/peer_account.h"

namespace corbastrine::ctl {

struct AgentReply {
  int status = 0;
  std::string body;
  // Who answered, when the system names an account the agent does not run
  // as: "uid 4242" (only for a request that carried no secret).
  std::optional<std::string> stranger = std::nullopt;
  // The body was larger than any the agent sends (kReplyLimit) and was not
  // read: `body` is empty, `status` is what the head said.
  bool too_large = false;
};

// The largest reply body read. /status is the agent's largest: each of its
// strings comes from the settings file, a job service's reply or an error
// that quotes one of them, and JSON writes any byte as at most six
// ("\u003c"). Whatever holds the port cannot make this program hold more.
extern const std::uint64_t kReplyLimit;

// "127.0.0.1:18181", "[::1]:18181".
std::string EndpointText(const Endpoint& agent);

// Whether a request's body is a secret (it carries the job service's token).
enum class Body { kPlain, kSecret };

class ControlClient {
 public:
  // `control_key`: 64 hexadecimal digits, or empty to send none. The key
  // goes only with requests that change something (reads need none), and to
  // a loopback address only, whatever `agent` says. `agent_accounts`: who
  // besides root (LocalSystem) and this process's account may be the agent.
  ControlClient(Endpoint agent, std::string control_key, platform::ExpectedServer agent_accounts,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

  // An error when no reply came: refused, reset, cut short or too slow (of
  // kind kTimedOut), or not sent since it carried a secret and the other end
  // is not the agent's account, or the system cannot tell whose it is.
  [[nodiscard]] base::Result<AgentReply> Call(std::string_view method, std::string_view target,
                                              std::string body = {},
                                              Body kind = Body::kPlain) const;

  const Endpoint& agent() const { return agent_; }

 private:
  Endpoint agent_;
  std::string control_key_;
  platform::ExpectedServer agent_accounts_;
  std::chrono::milliseconds limit_;
};

}  // namespace corbastrine::ctl
