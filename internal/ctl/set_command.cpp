#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>

#include "internal/ctl/commands.h"
#include "internal/ctl/reply_outcome.h"
#include "internal/ctl/token_input.h"

namespace corbastrine::ctl {
namespace {

namespace json = boost::json;

// The /config body: the members given, under the agent's flat names.
std::string ConfigBody(const SetOptions& options, const std::optional<std::string>& token) {
  json::object body;
  if (options.node_id) body["node_id"] = *options.node_id;
  if (options.payout_address) body["payout_address"] = *options.payout_address;
  if (options.cpu_cap) body["cpu_cap"] = *options.cpu_cap;
  if (options.gpu_enabled) body["gpu_enabled"] = *options.gpu_enabled;
  if (options.base_url) body["api_base_url"] = *options.base_url;
  if (token) body["token"] = *token;
  return json::serialize(body);
}

}  // namespace

ExitCode RunSet(const Session& session, const SetOptions& options) {
  std::optional<std::string> token;
  if (options.token_stdin || options.token_file) {
    base::Result<std::string> read =
        options.token_file ? ReadTokenFile(*options.token_file) : ReadTokenLine(session.in);
    if (!read) {
      session.err << "corbastrine-ctl: " << read.error().message << "\n";
      return ExitCode::kUsage;
    }
    token = std::move(*read);
  }
  const base::Result<AgentReply> reply = session.client.Call(
      "POST", "/config", ConfigBody(options, token), token ? Body::kSecret : Body::kPlain);
  if (reply) WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200) return Failure(session, reply);
  session.out << "settings saved; they apply from the next poll\n";
  return ExitCode::kDone;
}

}  // namespace corbastrine::ctl
