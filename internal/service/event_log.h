// Windows: entries in the Application event log under the source
// "corbastrine", which the installer registers with this program as its
// message file.
//
// Example:
//   service::WriteEvent(service::Event::kFatal, "listen tcp 127.0.0.1:18181: ...");
#pragma once

#include <string_view>

#include "internal/service/service_run.h"

namespace corbastrine::service {

// Writes one entry: an error for kFatal, information otherwise. A failure is
// ignored; the log file has the line as well.
void WriteEvent(Event event, std::string_view text);

}  // namespace corbastrine::service
