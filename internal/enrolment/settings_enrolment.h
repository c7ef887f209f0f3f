// Writing an installer's enrolment into the node's settings file: only the
// settings given change, everything else in the file stays as it is.
//
// Example:
//   Enrolment e{.node_id = "rig-7", .cpu_cap = 0.75};
//   base::Status saved =
//       SaveEnrolment("C:/etc/velta/corbastrine/config.json", e, "S-1-5-80-…");
#pragma once

#include <string>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/enrolment/install_properties.h"

namespace corbastrine::enrolment {

// Sets each member `e` holds; leaves the others, the GPU's vendor and model
// among them (the agent refreshes those from its own probe).
void ApplyEnrolment(const Enrolment& e, config::Config& cfg);

// Loads the settings at `path` (the defaults when there is no file), applies
// `e` and saves the file whole (config::Save), in one step with its final
// access list: on Windows for the agent's account `owner_sid` (a SID in its
// string form), Administrators and SYSTEM, as the agent saves it itself, so
// that no failure leaves a file the agent cannot read. A file that is there
// but does not load is left as it is and fails: replacing it would drop
// whatever settings it holds that were not given; so does an `owner_sid`
// that is no SID. Messages name the file and the step, never a setting's
// value.
[[nodiscard]] base::Status SaveEnrolment(const std::string& path, const Enrolment& e,
                                         const std::string& owner_sid = {});

}  // namespace corbastrine::enrolment
