// Errors travel as values: a function that can fail returns Result<T> (or
// Status when it has no value), never throws across a component boundary.
//
// A failure is passed on as it is with std::unexpected(x.error()), or with
// what the caller was doing put before it with base::Fail(context + message).
// A function that cannot fail returns its value, or nothing, not a Result.
//
// Example:
//   base::Result<Config> cfg = config::Load(path);
//   if (!cfg) return base::Fail("config load: " + cfg.error().message);
//   base::Result<std::string> bytes = platform::ReadWholeFile(path);
//   if (!bytes) return std::unexpected(bytes.error());
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corbastrine::base {

// A failure described by its message text, as shown to people.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

// The error value to return from a function that yields Result or Status.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// Success for a function that yields Status.
[[nodiscard]] inline Status Ok() { return {}; }

}  // namespace corbastrine::base
