// corbastrine-ctl's command line, read whole before anything is sent: the
// command, its options, and the global option naming the agent's address.
// Anything wrong is a usage error (exit 2) whose message says what.
//
// Example:
//   base::Result<Invocation> got = ParseArguments({"set", "--cpu-cap", "0.75"}, defaults);
//   // got->command == Command::kSet, got->set.cpu_cap == 0.75
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "internal/base/error.h"

namespace corbastrine::ctl {

enum class Command { kHelp, kStatus, kStart, kStop, kSet, kLogs, kDoctor, kBundle };

// Where the agent listens: a loopback address only, so that the control key
// is never sent off the machine.
struct Endpoint {
  std::string address;  // an IP literal, "127.0.0.1" or "::1"
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// What `set` changes: only the members given are sent.
struct SetOptions {
  std::optional<std::string> node_id = std::nullopt;
  std::optional<std::string> payout_address = std::nullopt;
  std::optional<double> cpu_cap = std::nullopt;
  std::optional<bool> gpu_enabled = std::nullopt;
  std::optional<std::string> base_url = std::nullopt;
  // The base URL from the first line of standard input or a file, kept out
  // of the process list, where one that holds a password may not be.
  bool base_url_stdin = false;
  std::optional<std::string> base_url_file = std::nullopt;
  bool token_stdin = false;
  std::optional<std::string> token_file = std::nullopt;
  bool operator==(const SetOptions&) const = default;
};

struct LogsOptions {
  std::size_t lines = 20;
  bool follow = false;
  bool operator==(const LogsOptions&) const = default;
};

struct Invocation {
  Command command = Command::kHelp;
  // --help given: the command's help (or the overall one for kHelp) is
  // printed and nothing is sent.
  bool help = false;
  Endpoint agent;
  bool json = false;  // status --json, doctor --json
  // bundle -o FILE; empty: a name of its own in the current folder.
  std::string bundle_output = {};
  SetOptions set;
  LogsOptions logs;
};

// Reads `args` (without the program's name). `agent` is the address used
// unless --agent names another.
[[nodiscard]] base::Result<Invocation> ParseArguments(std::span<const std::string> args,
                                                      Endpoint agent);

// `text` when it is an absolute http or https URL, as --base-url must be.
[[nodiscard]] base::Result<std::string> ParseBaseURL(const std::string& text);

// "127.0.0.1:18181" or "[::1]:18181" as an Endpoint; an error unless the
// address is a loopback IP literal and the port a number from 1 to 65535.
[[nodiscard]] base::Result<Endpoint> ParseEndpoint(std::string_view text);

}  // namespace corbastrine::ctl
