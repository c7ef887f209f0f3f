#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>

#include "internal/ctl/commands/commands.h"
#include "internal/ctl/hidden_typing.h"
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

// The first line of standard input; at a terminal, asked for and typed
// without being shown.
base::Result<std::string> TypedLine(const Session& session, std::string_view what) {
  const HiddenTyping hidden;
  if (hidden.at_terminal()) session.err << what << " (not shown): " << std::flush;
  base::Result<std::string> line = ReadTokenLine(session.in, what);
  if (hidden.at_terminal()) session.err << "\n";
  return line;
}

// A value kept out of the process list: from standard input, from a file,
// or none when neither was asked for.
base::Result<std::optional<std::string>> SecretValue(const Session& session, bool from_stdin,
                                                     const std::optional<std::string>& file,
                                                     std::string_view option,
                                                     std::string_view what) {
  if (!from_stdin && !file) return std::nullopt;
  base::Result<std::string> read =
      file ? ReadTokenFile(*file, option, what) : TypedLine(session, what);
  if (!read) return std::unexpected(read.error());
  return std::move(*read);
}

ExitCode Usage(const Session& session, const base::Error& error) {
  session.err << "corbastrine-ctl: " << error.message << "\n";
  return ExitCode::kUsage;
}

}  // namespace

ExitCode RunSet(const Session& session, const SetOptions& options) {
  const base::Result<std::optional<std::string>> token =
      SecretValue(session, options.token_stdin, options.token_file, "--token-file", "token");
  if (!token) return Usage(session, token.error());
  const base::Result<std::optional<std::string>> base_url = SecretValue(
      session, options.base_url_stdin, options.base_url_file, "--base-url-file", "base URL");
  if (!base_url) return Usage(session, base_url.error());
  SetOptions sent = options;
  if (*base_url) {
    const base::Result<std::string> checked = ParseBaseURL(**base_url);
    if (!checked) return Usage(session, checked.error());
    sent.base_url = *checked;
  }
  // The base URL is as secret as the token: it may hold a password.
  const bool secret = token->has_value() || base_url->has_value();
  const base::Result<AgentReply> reply = session.client.Call(
      "POST", "/config", ConfigBody(sent, *token), secret ? Body::kSecret : Body::kPlain);
  if (reply) WarnOfStranger(session, *reply);
  if (!reply || reply->status != 200 || reply->too_large) return Failure(session, reply);
  session.out << "settings saved; they apply from the next poll\n";
  return ExitCode::kDone;
}

}  // namespace corbastrine::ctl
