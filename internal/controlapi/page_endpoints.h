// The local page: GET /ui and the script and style it loads from /ui/…,
// built into the program from internal/controlapi/ui/ (see embedded_file.h),
// so that it works on a machine with no network and loads nothing from
// another host.
//
// Every reply carries the headers that keep the page to itself: a content
// security policy of 'self' only (no inline script or style, no framing), no
// framing by older browsers either, no sniffing of content types and no
// referrer. Only GET and HEAD are answered (405 for the rest); reading the
// page changes nothing.
//
// The page shows the operator hint (internal/operatorhint/operator_hint.h)
// when Stop or Start is refused; it is put into the HTML as text, escaped, in
// place of kOperatorHintMark.
//
// Example:
//   for (httpserver::Route& r : PageRoutes(operatorhint::OperatorHint(key_path))) {
//     routes.push_back(std::move(r));
//   }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

// Where index.html takes the operator hint.
inline constexpr std::string_view kOperatorHintMark = "{{operator_hint}}";

// "/ui" for index.html, "/ui/<name>" for each other file of the page.
std::vector<httpserver::Route> PageRoutes(const std::string& operator_hint);

// `text` with & < > " ' written as character references, for HTML text and
// attribute values.
std::string EscapeHTML(std::string_view text);

}  // namespace corbastrine::controlapi
