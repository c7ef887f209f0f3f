#include "internal/controlapi/write_json.h"

#include <string>
#include <utility>

namespace corbastrine::controlapi {

void writeJSON(httpserver::Response& w, const JSONEncoder& encode) {
  w.SetHeader("Content-Type", "application/json");
  // Counted first, so that a reply of megabytes is written once into a
  // buffer of its size rather than copied as a growing one doubles.
  jsonout::Writer counter = jsonout::Writer::Counting();
  if (!encode(counter)) return;
  std::string text;
  text.reserve(counter.Size() + 1);
  jsonout::Writer writer(text);
  if (!encode(writer)) return;
  text += '\n';
  // Moved rather than copied when the body is empty, as it nearly always
  // is: a reply can be megabytes.
  if (w.body.empty()) {
    w.body = std::move(text);
  } else {
    w.body += text;
  }
}

httpserver::Response OkReply() {
  httpserver::Response w;
  writeJSON(w, [](jsonout::Writer& json) -> base::Status {
    json.BeginObject();
    json.Key("ok");
    json.Bool(true);
    json.EndObject();
    return base::Ok();
  });
  return w;
}

}  // namespace corbastrine::controlapi
