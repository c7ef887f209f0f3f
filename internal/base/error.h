// Errors travel as values: a function that can fail returns Result<T> (or
// Status when it has no value), never throws across a component boundary.
//
// An error carries a message, for people, and a kind, for callers that act
// differently on some failures; nobody parses the message to learn what
// happened. Most failures are of no particular kind: base::Fail(message).
//
// A failure is passed on as it is with std::unexpected(x.error()), or with
// what the caller was doing put before it with base::Fail(context + message)
// (which keeps no kind: use Fail(x.error().kind, ...) where one matters).
// A function that cannot fail returns its value, or nothing, not a Result.
//
// Example:
//   base::Result<Config> cfg = config::Load(path);
//   if (!cfg) return base::Fail("config load: " + cfg.error().message);
//   base::Result<std::string> bytes = platform::ReadWholeFile(path);
//   if (!bytes) return std::unexpected(bytes.error());
//   if (!got && got.error().kind == base::ErrorKind::kCanceled) return;  // asked to stop
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace corbastrine::base {

// What kind of failure an error is. Only the kinds some caller tells apart
// are here.
enum class ErrorKind {
  kUnknown,   // no particular kind: the message says it all
  kCanceled,  // ended because it was asked to stop (a stopped call, a shut-down server)
  kTimedOut,  // given up at its time limit (a call past its deadline)
};

// Facts about a failure that a caller explaining it to people needs beyond
// its kind (which layer of a call broke, what it tried there). A component
// with such facts derives its own and says how to find them again.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// A failure: its message, as shown to people, and its kind; `detail` when
// the component that failed keeps facts about it.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kUnknown;
  std::shared_ptr<const ErrorDetail> detail = {};
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

// The error value to return from a function that yields Result or Status.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// The same, for a failure of a particular kind.
[[nodiscard]] inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

// Success for a function that yields Status.
[[nodiscard]] inline Status Ok() { return {}; }

}  // namespace corbastrine::base
