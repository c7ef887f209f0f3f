#include <boost/asio/ip/host_name.hpp>

#include "internal/bundle/system_facts.h"

namespace corbastrine::bundle {

std::string HostName() {
  boost::system::error_code ec;
  const std::string name = boost::asio::ip::host_name(ec);
  if (ec) return "";
  std::string safe;
  for (const char c : name.substr(0, 63)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    safe += plain ? c : '-';
  }
  // A name that is only dots would make the archive's name a path's step.
  if (safe.find_first_not_of('.') == std::string::npos) return "";
  return safe;
}

}  // namespace corbastrine::bundle
