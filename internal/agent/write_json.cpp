/*
 * Encodes into a separate string and joins it to the reply only on success, so a failed encoding
 * leaves no partial JSON in the body.
 */
#include "internal/agent/write_json.h"

#include <string>

namespace corbastrine::agent {

void writeJSON(Response& w, const JsonEncoder& encode) {
  w.SetHeader("Content-Type", "application/json");
  std::string text;
  jsonout::Writer writer(text);
  if (!encode(writer)) return;
  w.body += text;
  w.body += '\n';
}

Response OkReply() {
  Response w;
  writeJSON(w, [](jsonout::Writer& json) -> base::Status {
    json.BeginObject();
    json.Key("ok");
    json.Bool(true);
    json.EndObject();
    return base::Ok();
  });
  return w;
}

}  // namespace corbastrine::agent
