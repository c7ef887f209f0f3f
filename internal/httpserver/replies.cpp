/*
 * Builds the server's short replies as plain values, with no shared state and no I/O. The text
 * ones go through PlainText, and ReplyWriter adds Date, Content-Length and Connection when it
 * sends them.
 */
#include "internal/httpserver/replies.h"

#include <utility>

namespace corbastrine::httpserver {
namespace {

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    // One pass over the input, so the & of an added entity is not escaped again: a&"b becomes
    // a&amp;&#34;b.
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

Response PlainText(int status, std::string body) {
  Response reply;
  reply.status = status;
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.body = std::move(body);
  return reply;
}

Response MethodNotAllowed() {
  // Not built by PlainText, which would add a Content-Type.
  Response reply;
  reply.status = 405;
  return reply;
}

Response NotFound() {
  Response reply = PlainText(404, "404 page not found\n");
  reply.SetHeader("X-Content-Type-Options", "nosniff");
  return reply;
}

Response MovedPermanently(std::string_view method, const std::string& location) {
  Response reply;
  reply.status = 301;
  // The header carries the location as given; only the copy inside the HTML attribute is escaped.
  reply.SetHeader("Location", location);
  if (method == "GET" || method == "HEAD") {
    reply.SetHeader("Content-Type", "text/html; charset=utf-8");
    reply.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return reply;
}

Response BadRequest() { return PlainText(400, "400 Bad Request\n"); }

Response Forbidden() { return PlainText(403, "forbidden"); }

Response HeadersTooLarge() { return PlainText(431, "431 Request Header Fields Too Large\n"); }

Response InternalError() { return PlainText(500, "500 Internal Server Error\n"); }

// ReplyWriter::Send writes this after giving up its budget share, so it must stay small enough for
// the allowance.
Response ServiceUnavailable() { return PlainText(503, "503 Service Unavailable\n"); }

}  // namespace corbastrine::httpserver
