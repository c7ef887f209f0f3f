/*
 * Renders a diagnosis as a JSON object and passes it to the request's responder. HandleDoctor
 * leaves a callback with the shared check, which runs DoctorReply on the result; when Ask itself
 * returns an error, the request gets 503 with that error's text instead.
 */
#include "internal/controlapi/doctor_endpoint.h"

#include <memory>
#include <utility>

#include "internal/controlapi/write_json.h"
#include "internal/httpserver/replies.h"
#include "internal/timefmt/timestamp.h"

namespace corbastrine::controlapi {

httpserver::Response DoctorReply(const diagnosis::Diagnosis& d) {
  httpserver::Response w;
  w.SetHeader("Cache-Control", "no-store");
  writeJSON(w, [&](jsonout::Writer& json) -> base::Status {
    // Null when no layer failed. Both "failed" and "ok" come from this one pointer, so they agree:
    // a first failure in "tls" gives "failed": "tls" and "ok": false, none gives null and true.
    const diagnosis::Layer* failed = d.FirstFailure();
    json.BeginObject();
    json.Key("checked_at");
    json.String(timefmt::FormatUTCSeconds(d.checked_at));
    json.Key("failed");
    if (failed != nullptr) {
      json.String(failed->name);
    } else {
      json.Null();
    }
    // In the order walked, each layer's name once.
    json.Key("layers");
    json.BeginObject();
    for (const diagnosis::Layer& layer : d.layers) {
      json.Key(layer.name);
      json.BeginObject();
      json.Key("result");
      json.String(diagnosis::VerdictName(layer.verdict));
      json.Key("detail");
      json.String(layer.detail);
      // A layer with no fix gets no "fix" key rather than an empty string, and "said" likewise, so
      // readers must accept their absence.
      if (!layer.fix.empty()) {
        json.Key("fix");
        json.String(layer.fix);
      }
      if (!layer.said.empty()) {
        json.Key("said");
        json.String(layer.said);
      }
      json.EndObject();
    }
    json.EndObject();
    json.Key("ok");
    json.Bool(failed == nullptr);
    json.EndObject();
    return base::Ok();
  });
  return w;
}

void HandleDoctor(diagnosis::SharedDiagnosis& shared, httpserver::Responder reply) {
  // Shared: Ask either calls the answer or, failing, leaves it unused.
  auto responder = std::make_shared<httpserver::Responder>(std::move(reply));
  const base::Status asked =
      shared.Ask([responder](const diagnosis::Diagnosis& d) { (*responder)(DoctorReply(d)); });
  if (!asked) (*responder)(httpserver::PlainText(503, asked.error().message + "\n"));
}

}  // namespace corbastrine::controlapi
