#include "internal/ctl/arguments.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cmath>
#include <string_view>

#include "internal/httpclient/http_rules.h"
#include "internal/httpclient/url.h"

namespace corbastrine::ctl {
namespace {

constexpr std::string_view kTokenRefused =
    "--token is refused: the process list shows a command's arguments to every account; give "
    "the token with --token-stdin or --token-file FILE";

struct NamedCommand {
  std::string_view name;
  Command command;
};
constexpr NamedCommand kCommands[] = {
    {"status", Command::kStatus}, {"start", Command::kStart}, {"stop", Command::kStop},
    {"set", Command::kSet},       {"logs", Command::kLogs},   {"doctor", Command::kDoctor},
    {"bundle", Command::kBundle},
};

// The options of the command line as they are read: "--name value" or
// "--name=value".
class Reader {
 public:
  explicit Reader(std::span<const std::string> args) : args_(args) {}

  bool Done() const { return next_ >= args_.size(); }
  // The next word; sets name() and, for "--name=value", the value.
  void Take() {
    std::string_view word = args_[next_++];
    inline_value_.reset();
    if (const std::size_t eq = word.find('='); word.starts_with("--") && eq != word.npos) {
      inline_value_ = std::string(word.substr(eq + 1));
      word = word.substr(0, eq);
    }
    name_ = word;
  }
  std::string_view name() const { return name_; }
  bool HasInlineValue() const { return inline_value_.has_value(); }

  // The option's value: after "=", or the next word.
  base::Result<std::string> Value() {
    if (inline_value_) return *inline_value_;
    if (Done()) return base::Fail(std::string(name_) + " needs a value");
    return args_[next_++];
  }

 private:
  std::span<const std::string> args_;
  std::size_t next_ = 0;
  std::string_view name_;
  std::optional<std::string> inline_value_;
};

base::Result<double> ParseCPUCap(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0 || value > 1) {
    return base::Fail("--cpu-cap must be a number greater than 0 and at most 1, not \"" + text +
                      "\"");
  }
  return value;
}

base::Result<bool> ParseOnOff(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return base::Fail("--gpu must be on or off, not \"" + text + "\"");
}

// Whether `url` may hold a password: one its parser finds, or a ':' before
// the last '@' after the scheme, which another reader may take for one.
bool MayHoldPassword(const std::string& url) {
  if (httpclient::ShownURL(url) != url) return true;
  const std::size_t scheme_end = url.find("://");
  const std::size_t from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t at = url.rfind('@');
  return at != std::string::npos && at >= from && url.find(':', from) < at;
}

// The process list shows every account a command's arguments.
base::Result<std::string> ParseBaseURLArgument(const std::string& text) {
  if (MayHoldPassword(text)) {
    return base::Fail(
        "--base-url is refused for a URL with a password: the process list shows a command's "
        "arguments to every account; give it with --base-url-stdin (the first line of standard "
        "input) or --base-url-file FILE (a file no other account may read, as for --token-file)");
  }
  return ParseBaseURL(text);
}

base::Result<std::size_t> ParseLines(const std::string& text) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) {
    return base::Fail("--lines must be a whole number, not \"" + text + "\"");
  }
  return value;
}

// Reads one option of `command` into `inv`.
base::Status TakeOption(Reader& r, Invocation& inv) {
  const std::string_view name = r.name();
  // Options that take no value must not be given one.
  auto flag = [&](bool& to) -> base::Status {
    if (r.HasInlineValue()) return base::Fail(std::string(name) + " takes no value");
    to = true;
    return base::Ok();
  };
  auto value = [&]<class T>(std::optional<T>& to,
                            base::Result<T> (*parse)(const std::string&)) -> base::Status {
    base::Result<std::string> text = r.Value();
    if (!text) return std::unexpected(text.error());
    base::Result<T> parsed = parse(*text);
    if (!parsed) return std::unexpected(parsed.error());
    to = std::move(*parsed);
    return base::Ok();
  };
  auto verbatim = [](const std::string& s) -> base::Result<std::string> { return s; };

  if (name == "--help" || name == "-h") return flag(inv.help);
  if (name == "--agent") {
    base::Result<std::string> text = r.Value();
    if (!text) return std::unexpected(text.error());
    base::Result<Endpoint> endpoint = ParseEndpoint(*text);
    if (!endpoint) return std::unexpected(endpoint.error());
    inv.agent = *endpoint;
    return base::Ok();
  }
  switch (inv.command) {
    case Command::kStatus:
    case Command::kDoctor:
      if (name == "--json") return flag(inv.json);
      break;
    case Command::kBundle:
      if (name == "-o" || name == "--output") {
        std::optional<std::string> file;
        if (base::Status read = value(file, +verbatim); !read) return read;
        if (file->empty()) return base::Fail(std::string(name) + " needs a file name");
        inv.bundle_output = *file;
        return base::Ok();
      }
      break;
    case Command::kSet: {
      SetOptions& set = inv.set;
      if (name == "--node-id") return value(set.node_id, +verbatim);
      if (name == "--payout-address") return value(set.payout_address, +verbatim);
      if (name == "--cpu-cap") return value(set.cpu_cap, ParseCPUCap);
      if (name == "--gpu") return value(set.gpu_enabled, ParseOnOff);
      if (name == "--base-url") return value(set.base_url, ParseBaseURLArgument);
      if (name == "--base-url-stdin") return flag(set.base_url_stdin);
      if (name == "--base-url-file") return value(set.base_url_file, +verbatim);
      if (name == "--token-stdin") return flag(set.token_stdin);
      if (name == "--token-file") return value(set.token_file, +verbatim);
      if (name == "--token") return base::Fail(std::string(kTokenRefused));
      break;
    }
    case Command::kLogs:
      if (name == "--follow" || name == "-f") return flag(inv.logs.follow);
      if (name == "--lines" || name == "-n") {
        std::optional<std::size_t> lines;
        if (base::Status read = value(lines, ParseLines); !read) return read;
        inv.logs.lines = *lines;
        return base::Ok();
      }
      break;
    default:
      break;
  }
  if (name.starts_with("-")) return base::Fail("unknown option " + std::string(name));
  return base::Fail("unexpected argument \"" + std::string(name) + "\"");
}

}  // namespace

base::Result<std::string> ParseBaseURL(const std::string& text) {
  const std::optional<std::string> scheme = httpclient::AbsoluteURLScheme(text);
  if (!scheme || !httpclient::IsHTTPScheme(*scheme)) {
    return base::Fail("--base-url must be an absolute http or https URL, not \"" +
                      httpclient::ShownURL(text) + "\"");
  }
  return text;
}

base::Result<Endpoint> ParseEndpoint(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == text.npos)
    return base::Fail("--agent must be ADDRESS:PORT, not \"" + std::string(text) + "\"");
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec || !address.is_loopback()) {
    return base::Fail("--agent must name a loopback address (127.0.0.1 or [::1]), not \"" +
                      std::string(text) + "\"");
  }
  unsigned port = 0;
  const auto [ptr, perr] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (perr != std::errc() || ptr != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    return base::Fail("--agent's port must be a number from 1 to 65535, not \"" +
                      std::string(port_text) + "\"");
  }
  return Endpoint{.address = address.to_string(), .port = static_cast<std::uint16_t>(port)};
}

base::Result<Invocation> ParseArguments(std::span<const std::string> args, Endpoint agent) {
  Invocation inv;
  inv.agent = std::move(agent);
  bool have_command = false;
  Reader r(args);
  while (!r.Done()) {
    r.Take();
    const std::string_view name = r.name();
    if (!have_command && !name.starts_with("-")) {
      const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                       [&](const NamedCommand& c) { return c.name == name; });
      if (found == std::end(kCommands)) {
        return base::Fail("unknown command \"" + std::string(name) + "\"");
      }
      inv.command = found->command;
      have_command = true;
      continue;
    }
    if (base::Status taken = TakeOption(r, inv); !taken) return std::unexpected(taken.error());
  }
  if (inv.help) return inv;
  if (!have_command) return base::Fail("no command given");
  if (inv.command == Command::kSet) {
    const SetOptions& set = inv.set;
    if (set.token_stdin && set.token_file) {
      return base::Fail("give the token once: --token-stdin or --token-file, not both");
    }
    if ((set.base_url ? 1 : 0) + (set.base_url_stdin ? 1 : 0) + (set.base_url_file ? 1 : 0) > 1) {
      return base::Fail("give the base URL once: --base-url, --base-url-stdin or --base-url-file");
    }
    if (set.token_stdin && set.base_url_stdin) {
      return base::Fail(
          "standard input gives one line: read the token or the base URL from a file");
    }
    if (set == SetOptions{}) return base::Fail("set needs at least one option");
  }
  return inv;
}

}  // namespace corbastrine::ctl
