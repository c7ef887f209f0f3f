// The server's canned replies, shared by the server and its users' handlers
// so that each one is written the same way everywhere.
//
// Example:
//   if (r.method != "POST") return MethodNotAllowed();
//   return PlainText(400, "bad json");
#pragma once

#include <string>
#include <string_view>

#include "internal/httpserver/http_types.h"

namespace corbastrine::httpserver {

// `body` as "text/plain; charset=utf-8" with `status`.
Response PlainText(int status, std::string body);

// 405 with an empty body, no Allow header and no content type.
Response MethodNotAllowed();

// 404 "404 page not found", marked nosniff.
Response NotFound();

// 301 to `location`; GET and HEAD also get a short HTML link to it.
Response MovedPermanently(std::string_view method, const std::string& location);

// 400 "400 Bad Request".
Response BadRequest();

// 403 "forbidden": the request came from a web page rather than a local
// tool, or its gate refused it.
Response Forbidden();

// 431: the request line and headers are over the server's limit.
Response HeadersTooLarge();

// 500 "500 Internal Server Error".
Response InternalError();

// 503: the server holds as many request bytes as it will; try again later.
Response ServiceUnavailable();

}  // namespace corbastrine::httpserver
