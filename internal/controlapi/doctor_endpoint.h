// GET /doctor, for every local account: the connection check's layers as one
// JSON object. Checks are shared (diagnosis/shared_diagnosis.h): a request
// within 10 s of the last check's end gets that check's result, so that no
// account can make the node hammer the job service; the reply waits for a
// check under way without holding a thread.
//
// Example reply:
//   {"checked_at": "2027-01-04T22:10:00Z", "failed": "tls", "layers": {"settings":
//    {"result": "ok", "detail": "loaded ..."}, ..., "tls": {"result": "failed",
//    "detail": "...", "fix": "..."}, ...}, "ok": false}
#pragma once

#include "internal/diagnosis/diagnosis.h"
#include "internal/diagnosis/shared_diagnosis.h"
#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

httpserver::Response DoctorReply(const diagnosis::Diagnosis& diagnosis);

// Answers through `reply` once the shared check has a result.
void HandleDoctor(diagnosis::SharedDiagnosis& shared, httpserver::Responder reply);

}  // namespace corbastrine::controlapi
