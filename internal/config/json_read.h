// Reading the JSON text of the configuration file and of configuration
// updates into a document.
//
// Example:
//   base::Result<boost::json::value> doc = ReadJSON(R"({"cpu":{"cap":0.09090909090909091}})");
//   // doc->at("cpu").at("cap").as_double() == 1.0 / 11
#pragma once

#include <boost/json/value.hpp>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::config {

// One JSON value, with nothing but white space after it; nesting up to 512
// levels; bytes that are not UTF-8 are kept as they are. A number with a
// fraction or an exponent, or too large for 64 bits, becomes the double
// nearest to it, so that a number written in its shortest exact form reads
// back as the very same double (Boost.JSON's own conversion can be off in
// the last digit). A number beyond the double range fails the whole text.
[[nodiscard]] base::Result<boost::json::value> ReadJSON(std::string_view text);

}  // namespace corbastrine::config
