// What the installer's early check hands to the step that saves the
// settings, once the files are in place: the given properties, and the
// account that is to own the settings file. It travels as one text (on
// Windows the deferred action's CustomActionData, which the installer keeps
// in its own protected script and writes to no log), so it is JSON, which
// carries any character a property may hold.
//
// Example:
//   Carrier c{.properties = {.node_id = "rig-7"}, .owner_sid = "S-1-5-80-..."};
//   std::string text = EncodeCarrier(c);
//   base::Result<Carrier> back = DecodeCarrier(text);   // *back == c
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/enrolment/install_properties.h"

namespace corbastrine::enrolment {

struct Carrier {
  InstallProperties properties{};
  // The SID, in its string form, of the account the agent runs as, which
  // must be able to read and replace the settings file.
  std::string owner_sid{};
  bool operator==(const Carrier&) const = default;
};

// A JSON object of the properties given (by their installer names) and the
// owner's SID; empty properties are left out.
std::string EncodeCarrier(const Carrier& c);

// The carrier EncodeCarrier wrote. Fails on anything else (not JSON, not an
// object, a member that is not a string); the message never quotes the text.
[[nodiscard]] base::Result<Carrier> DecodeCarrier(std::string_view text);

}  // namespace corbastrine::enrolment
