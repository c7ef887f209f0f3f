// The control API's JSON replies: every one goes through writeJSON, so all
// share the writer's byte form (two-space indent, HTML-safe escapes) and end
// with one newline.
#pragma once

#include <functional>

#include "internal/base/error.h"
#include "internal/httpserver/http_types.h"
#include "internal/jsonout/writer.h"

namespace corbastrine::controlapi {

// Writes one JSON value with `encode`. Members of maps must be written in
// ascending byte order of their names, members of records in their declared
// order.
using JSONEncoder = std::function<base::Status(jsonout::Writer&)>;

// Sets Content-Type "application/json" and appends the value and a newline
// to the body. When encoding fails nothing is appended. `encode` runs twice
// (see jsonout::Writer::Counting), so it must write the same each time.
void writeJSON(httpserver::Response& w, const JSONEncoder& encode);

// The {"ok": true} reply of the commands that succeed.
httpserver::Response OkReply();

}  // namespace corbastrine::controlapi
