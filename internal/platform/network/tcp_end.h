// One end of a TCP connection as Boost.Asio gives it, in the form the
// system's tables of connections use (peer_account.h): those name a client
// of an IPv6 socket that reached an IPv4 address by its IPv4 address, so an
// IPv4-mapped address is written as the IPv4 one.
//
// Example:
//   const platform::TCPConnection c{.server = platform::ToTCPEnd(socket.local_endpoint()),
//                                   .client = platform::ToTCPEnd(socket.remote_endpoint())};
#pragma once

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/platform/network/peer_account.h"

namespace corbastrine::platform {

inline TCPEnd ToTCPEnd(const boost::asio::ip::tcp::endpoint& endpoint) {
  namespace ip = boost::asio::ip;
  TCPEnd end{.port = endpoint.port()};
  ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  } else {
    end.ipv6 = true;
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  }
  return end;
}

}  // namespace corbastrine::platform
