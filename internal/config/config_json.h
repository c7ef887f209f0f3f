// The configuration's JSON form.
//
// Written form: members in the order node_id, token, payout_address,
// cpu{cap}, gpu{enabled, vendor, model}, api{base_url}, every member always
// present, pretty-printed by jsonout::Writer, no newline after the final
// brace.
//
// Read form: one JSON value (anything but white space after it fails) into a
// record whose members start at zero values; names match exactly, otherwise
// case-insensitively; unknown members are ignored; null leaves a member as it
// is; a value of the wrong JSON type fails, as does a number beyond the
// double range. A document that is only `null` reads as the all-zero record.
// A UTF-8 byte-order mark at the start is read as nothing, and never written.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/jsonout/writer.h"

namespace corbastrine::config {

[[nodiscard]] base::Result<std::string> Encode(const Config& cfg);
// Writes `cfg` as one object value into a larger document (the status
// report shows it in the file's form).
[[nodiscard]] base::Status WriteConfig(jsonout::Writer& w, const Config& cfg);
[[nodiscard]] base::Result<Config> Decode(std::string_view text);

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace corbastrine::config
