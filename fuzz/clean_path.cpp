// The control server's path handling: any request target splits, decodes,
// cleans and escapes without fault. A cleaned path is clean and stays as it
// is when cleaned again, and escaping a path decodes back to it.
#include "internal/httpserver/clean_path.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  using fuzz::Require;
  const std::string_view input = fuzz::AsText(data, size);

  const std::string clean = httpserver::CleanPath(input);
  Require(clean.starts_with('/'), "a clean path is rooted");
  Require(httpserver::CleanPath(clean) == clean, "a clean path cleans to itself");
  Require(clean.find("//") == std::string::npos, "a clean path has no empty segment");
  const std::string dotted = clean + "/";
  Require(dotted.find("/./") == std::string::npos && dotted.find("/../") == std::string::npos,
          "a clean path has no dot segments");
  Require(clean == "/" || clean.ends_with('/') == input.ends_with('/'),
          "a clean path ends in a slash only when the path did");

  const std::optional<std::string> unescaped =
      httpserver::DecodePath(httpserver::EscapePath(input));
  Require(unescaped.has_value() && *unescaped == input, "an escaped path decodes back to itself");

  // The server's own order: split the target, decode, then clean.
  if (const std::optional<httpserver::Target> target = httpserver::SplitTarget(input)) {
    Require(target->path.starts_with('/'), "a split target's path is rooted");
    if (const std::optional<std::string> path = httpserver::DecodePath(target->path)) {
      const std::string location = httpserver::EscapePath(httpserver::CleanPath(*path));
      const std::optional<httpserver::Target> again = httpserver::SplitTarget(location);
      Require(again.has_value() && again->path == location && again->query.empty(),
              "a redirect's location is a plain path");
    }
  }
  return 0;
}
