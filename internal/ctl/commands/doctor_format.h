// What `corbastrine-ctl doctor` prints: the agent's /doctor reply as one line
// a layer (ok, failed or skipped, and what was found), what to do under each
// layer that failed, and which layer broke first. Text from outside (a
// certificate's names, what the service said) is shown escaped.
//
// Example:
//   base::Result<DoctorReport> r = FormatDoctor(reply.body);
//   // r->text: "settings   ok       loaded ...\n...\nfirst failure: tls\n", r->passed false
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::ctl {

struct DoctorReport {
  std::string text;
  bool passed = false;
};

// An error when `doctor_json` is not the object /doctor answers.
[[nodiscard]] base::Result<DoctorReport> FormatDoctor(std::string_view doctor_json);

}  // namespace corbastrine::ctl
