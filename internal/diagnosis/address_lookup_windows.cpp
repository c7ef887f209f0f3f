// LookUpAddresses (network_probe.h) with the system's resolver, which
// WinHTTP uses too. Windows gives up a lookup within its own limits; the
// check runs on one thread of its own, so a slow lookup holds that thread
// alone.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/diagnosis/network_probe.h"

namespace corbastrine::diagnosis {

base::Result<std::vector<std::string>> LookUpAddresses(const std::string& host,
                                                       Clock::time_point /*deadline*/) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  const auto found = resolver.resolve(host, "", ec);
  if (ec) return base::Fail("could not resolve host " + host + ": " + ec.message());
  std::vector<std::string> addresses;
  for (const auto& entry : found) {
    std::string a = entry.endpoint().address().to_string();
    if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) {
      addresses.push_back(std::move(a));
    }
  }
  return addresses;
}

}  // namespace corbastrine::diagnosis
