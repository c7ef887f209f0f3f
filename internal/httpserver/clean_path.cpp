/*
 * Splits a request target by slicing, without copying: the views in a Target point into the
 * caller's string, which must outlive them, except a path of "/" filled in from a literal.
 * Decoding and cleaning build new strings. Splitting comes before decoding, so an escaped "?"
 * (%3F) stays in the path.
 */
#include "internal/httpserver/clean_path.h"

#include <cstddef>
#include <vector>

#include "internal/text/ascii.h"
#include "internal/text/percent.h"

namespace corbastrine::httpserver {
namespace {

// "%" and "?" are absent, so EscapePath escapes both and a decoded "?" cannot start a query.
bool MayStandInPath(unsigned char c) {
  return text::IsUnreserved(c) ||
         std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

Target SplitQuery(std::string_view path_and_query) {
  const std::size_t mark = path_and_query.find('?');
  if (mark == std::string_view::npos) return {path_and_query, {}, {}};
  return {path_and_query.substr(0, mark), path_and_query.substr(mark + 1), {}};
}

}  // namespace

std::optional<Target> SplitTarget(std::string_view target) {
  if (target.starts_with('/')) return SplitQuery(target);

  const std::size_t scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = target.substr(0, scheme_end);
  if (!text::EqualFoldASCII(scheme, "http") && !text::EqualFoldASCII(scheme, "https")) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(scheme_end + 3);
  const std::size_t authority_end = rest.find_first_of("/?");
  if (authority_end == 0 || rest.empty()) return std::nullopt;
  if (authority_end == std::string_view::npos) return Target{"/", {}, rest};
  Target split = SplitQuery(rest.substr(authority_end));
  if (split.path.empty()) split.path = "/";
  split.authority = rest.substr(0, authority_end);
  return split;
}

std::optional<std::string> DecodePath(std::string_view path) { return text::PercentDecode(path); }

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // "<=" admits one empty segment after a final "/"; it is dropped, and start then passes the
  // size.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  // Returns before the trailing slash is added, or "/a/../" would become "//".
  if (clean.empty()) return "/";
  if (path.ends_with('/')) clean += '/';
  return clean;
}

std::string EscapePath(std::string_view path) { return text::PercentEncode(path, MayStandInPath); }

}  // namespace corbastrine::httpserver
