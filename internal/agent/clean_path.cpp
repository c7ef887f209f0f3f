/*
 * Turns a raw request target into a path that can be matched, and a path back into escaped form.
 * SplitTarget cuts the target into views of the caller's text, so that text must outlive the
 * Target. DecodePath and CleanPath then build new strings, in that order, so that escaped dots and
 * slashes are cleaned like plain ones.
 */
#include "internal/agent/clean_path.h"

#include <boost/beast/core/string.hpp>
#include <cstddef>
#include <vector>

#include "internal/text/percent.h"

namespace corbastrine::agent {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The list leaves out "?", "#" and "%", which in a Location would end the path or begin an escape.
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
  if (!boost::beast::iequals(scheme, "http") && !boost::beast::iequals(scheme, "https")) {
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

std::optional<std::string> DecodePath(std::string_view path) {
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Two digits must follow: "%4" has size 2 and fails at i = 0, while "%41" has size 3 and gives
    // 4 * 16 + 1 = 65, "A".
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = HexValue(path[i + 1]);
    const int low = HexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    // The loop's own step passes the third character. Decoded output is not scanned again, so
    // "%2541" becomes "%41".
    i += 2;
  }
  return decoded;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    // Moves past the slash, or past the end of the path, which ends the loop. "/a/../b/" pushes
    // "a", pops it, then pushes "b", giving "/b/".
    start = end + 1;
  }

  std::string clean;
  for (std::string_view segment : segments) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty()) return "/";
  if (path.ends_with('/')) clean += '/';
  return clean;
}

std::string EscapePath(std::string_view path) { return text::PercentEncode(path, MayStandInPath); }

}  // namespace corbastrine::agent
