// A request as a route's handler sees it, the reply it gives, and the routes
// a server is built with. The server (http_server.h) does the HTTP; handlers
// are plain functions, run on an I/O thread when quick and on threads of
// their own when slow.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corbastrine::platform {
class FileSpan;
}

namespace corbastrine::httpserver {

struct Request {
  std::string method;  // as sent, case kept
  std::string path;    // percent-decoded and clean ("/items")
  std::string query;   // raw, without the "?"
  // Only for a route that keeps bodies; at most the server's body limit, the
  // rest was not kept.
  std::string body;
  // The header fields the route reads (Route::fields), name and value as
  // sent, in the order sent; the others are not kept.
  std::vector<std::pair<std::string, std::string>> fields = {};

  // The values of the kept field `name` (any case), in order.
  std::vector<std::string_view> Fields(std::string_view name) const;
  // The If-None-Match field as sent, when at most kIfNoneMatchLimit bytes;
  // otherwise "".
  std::string if_none_match = {};
};

inline constexpr std::size_t kIfNoneMatchLimit = 128;

struct Response {
  int status = 200;
  // Sent as given; the server adds Date, Content-Length and Connection.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body instead: a range of an open file that the server
  // sends straight from the file (see platform/files/file_span.h).
  std::shared_ptr<platform::FileSpan> file;

  void SetHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

using Handler = std::function<Response(const Request&)>;

// For handlers that answer later: called once with the reply, from any
// thread. Dropped uncalled, it answers 500.
using Responder = std::function<void(Response)>;

// How a route is answered; one of three kinds.
// Answered in place on an I/O thread: must not block for long.
struct QuickHandler {
  Handler answer;
};
// May take seconds (a probe of the machine): runs on a small pool of threads
// of its own, so that it never holds up the quick routes.
struct SlowHandler {
  Handler answer;
};
// Started on the slow pool, and may return before it answers, so that
// waiting for something (a probe another request started) holds no thread.
struct DeferredHandler {
  std::function<void(const Request&, Responder)> answer;
  // When set, tried first in place on the I/O thread, like a quick
  // handler: a reply it gives is the answer, and `answer` is not started;
  // none, and the request goes on to `answer`. For requests most of which
  // are cheap to answer, whose hand-off would cost more than they do.
  std::function<std::optional<Response>(const Request&)> at_once = nullptr;
};
using RouteHandler = std::variant<QuickHandler, SlowHandler, DeferredHandler>;

// What a route's requests may do, for the server's gate to judge (gate.h).
// A route that does not say counts as one that changes something, so that a
// route added without thought is guarded rather than open.
enum class Effect {
  kChanges,    // a request may change what the server's user keeps
  kReadsOnly,  // no request changes anything, whatever its method
};

// For example:
//   Route{.path = "/settings", .handler = SlowHandler{Update}, .keeps_body = true}
struct Route {
  std::string path;  // matched exactly
  RouteHandler handler;
  // Whether the handler reads the request body. Other routes never see one:
  // it is dropped as it arrives, so that it costs no memory.
  bool keeps_body = false;
  Effect effect = Effect::kChanges;
  // Header fields the handler reads (any case), kept in Request::fields.
  std::vector<std::string> fields = {};
};

}  // namespace corbastrine::httpserver
