// Windows: how the service's holder and the agent it runs as its child
// reach each other: three inherited handles named in the child's
// environment, an event the holder sets to ask for a stop, one the agent
// sets once its control port serves, and the holder's own process, whose
// end the agent takes for a stop too.
#pragma once

#include <windows.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corbastrine::service {

inline constexpr const char* kHolderVariable = "VELTA_CORBASTRINE_HOLDER";

struct HolderLink {
  HANDLE stop = nullptr;
  HANDLE ready = nullptr;
  HANDLE holder = nullptr;
};

// "<stop>,<ready>,<holder>", the handle values in decimal.
inline std::string FormatLink(const HolderLink& link) {
  const auto text = [](HANDLE h) { return std::to_string(reinterpret_cast<std::uintptr_t>(h)); };
  return text(link.stop) + "," + text(link.ready) + "," + text(link.holder);
}

inline std::optional<HolderLink> ParseLink(std::string_view text) {
  HolderLink link;
  HANDLE* const order[] = {&link.stop, &link.ready, &link.holder};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    std::uintptr_t value = 0;
    const auto [stop, err] = std::from_chars(at, end, value);
    if (err != std::errc{} || value == 0) return std::nullopt;
    *order[i] = reinterpret_cast<HANDLE>(value);
    at = stop;
    if (i < 2) {
      if (at == end || *at != ',') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return link;
}

}  // namespace corbastrine::service
