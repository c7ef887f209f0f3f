/*
 * Finds a request's kept header fields by name; the views returned point into the request and must
 * not outlive it.
 */
#include "internal/httpserver/http_types.h"

#include "internal/text/ascii.h"

namespace corbastrine::httpserver {

std::vector<std::string_view> Request::Fields(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [field, value] : fields) {
    if (text::EqualFoldASCII(field, name)) values.emplace_back(value);
  }
  return values;
}

}  // namespace corbastrine::httpserver
