// TimeConnect (network_probe.h), the same on every system.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/diagnosis/bounded_io.h"
#include "internal/diagnosis/network_probe.h"

namespace corbastrine::diagnosis {

base::Result<std::chrono::microseconds> TimeConnect(const std::string& address, std::uint16_t port,
                                                    Clock::time_point deadline) {
  boost::system::error_code ec;
  const boost::asio::ip::address ip = boost::asio::ip::make_address(address, ec);
  if (ec) return base::Fail("not an address: " + address);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  const Clock::time_point began = Clock::now();
  ec = RunBounded(ioc, socket, deadline, [&](auto done) {
    socket.async_connect(boost::asio::ip::tcp::endpoint(ip, port), done);
  });
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
  if (ec == boost::asio::error::timed_out) return base::Fail("no answer in time");
  if (ec) return base::Fail(ec.message());
  socket.close(ec);
  return took;
}

}  // namespace corbastrine::diagnosis
