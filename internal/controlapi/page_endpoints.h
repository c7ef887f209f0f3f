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
// The page itself, /ui, is never stored (no-store): it may hold the run's
// page key (access/page_key.h), in place of kPageKeyMark, when its request
// may have it (MayHoldPageKey), and otherwise an empty one. Its script and
// style are named with the run's tag (kRunMark), so that nothing another
// program served on the agent's port before this run, kept in the
// browser's cache for as long as it asked, is run in the agent's page.
//
// Example:
//   for (httpserver::Route& r :
//        PageRoutes({.operator_hint = operatorhint::OperatorHint(key_path),
//                    .page_key = key, .run = tag})) {
//     routes.push_back(std::move(r));
//   }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/httpserver/http_types.h"

namespace corbastrine::controlapi {

// Where index.html takes the operator hint, the page key and the run's tag.
inline constexpr std::string_view kOperatorHintMark = "{{operator_hint}}";
inline constexpr std::string_view kPageKeyMark = "{{page_key}}";
inline constexpr std::string_view kRunMark = "{{run}}";

struct PageOptions {
  std::string operator_hint;
  // This run's page key; empty: the page never holds one.
  std::string page_key = {};
  // This run's tag, new for each run (hexadecimal digits).
  std::string run = {};
};

// "/ui" for index.html, "/ui/<name>" for each other file of the page.
std::vector<httpserver::Route> PageRoutes(const PageOptions& options);

// `text` with & < > " ' written as character references, for HTML text and
// attribute values.
std::string EscapeHTML(std::string_view text);

}  // namespace corbastrine::controlapi
