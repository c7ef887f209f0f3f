// A request as the control API's handlers see it, and the reply they give.
// The server (http_server.h) does the HTTP; handlers are plain functions,
// run on an I/O thread when quick and on threads of their own when slow.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corbastrine::platform {
class FileSpan;
}

namespace corbastrine::agent {

struct Request {
  std::string method;  // as sent, case kept
  std::string path;    // percent-decoded and clean ("/status")
  std::string query;   // raw, without the "?"
  // Only for a route that keeps bodies; at most the server's body limit, the
  // rest was not kept.
  std::string body;
};

struct Response {
  int status = 200;
  // Sent as given; the server adds Date, Content-Length and Connection.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body instead: a range of an open file that the server
  // sends straight from the file (see platform/file_span.h).
  std::shared_ptr<platform::FileSpan> file;

  void SetHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

using Handler = std::function<Response(const Request&)>;

// For handlers that answer later: called once with the reply, from any
// thread. Dropped uncalled, it answers 500.
using Responder = std::function<void(Response)>;
using DeferredHandler = std::function<void(const Request&, Responder)>;

struct Route {
  std::string path;  // matched exactly
  Handler handler;
  // Handlers that may take seconds (the hardware probe) run on threads of
  // their own, so they never hold up /status or /logs; the others run on the
  // I/O threads and must not block for long.
  bool slow = false;
  // Instead of `handler`: started on a slow thread, and it may return before
  // it answers, so that waiting for something (a probe another request
  // started) holds no thread.
  DeferredHandler deferred = nullptr;
  // Whether the handler reads the request body. Other routes never see one:
  // it is dropped as it arrives, so that it costs no memory.
  bool keeps_body = false;
};

}  // namespace corbastrine::agent
