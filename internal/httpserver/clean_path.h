// From a request target to the path the routes are matched against: split off
// the query, undo percent-escapes, and bring the path into clean form; and
// back again, for the Location of a redirect.
//
// Example:
//   auto target = SplitTarget("//items?a=1");    // {path "//items", query "a=1"}
//   auto path = DecodePath(target->path);        // "//items"
//   if (CleanPath(*path) != *path)               // "/items": redirect there
//     location = EscapePath(CleanPath(*path)) + "?" + target->query;
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corbastrine::httpserver {

struct Target {
  std::string_view path;   // still percent-encoded
  std::string_view query;  // without the "?"; empty when there is none
  // The host and port of an absolute-form target ("127.0.0.1:18181"), which
  // stands in for the Host header; empty for origin-form.
  std::string_view authority;
};

// Splits an origin-form ("/items?x") or absolute-form
// ("http://127.0.0.1:18181/items?x") request target; nullopt for any other
// form. An absolute-form target without a path has the path "/".
std::optional<Target> SplitTarget(std::string_view target);

// Undoes percent-escapes; nullopt when a "%" is not followed by two hex
// digits.
std::optional<std::string> DecodePath(std::string_view path);

// The clean form of a path: rooted, without empty, "." or ".." segments (".."
// above the root stays at the root), and ending in "/" only when `path` did.
// "" becomes "/".
std::string CleanPath(std::string_view path);

// Percent-encodes the bytes that may not stand as they are in a URL path.
std::string EscapePath(std::string_view path);

}  // namespace corbastrine::httpserver
