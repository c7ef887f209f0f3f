// RawDeflate and CRC32 (archive.h), on Beast's deflate and Boost's CRC.
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include "internal/bundle/archive.h"

namespace corbastrine::bundle {

std::string RawDeflate(std::string_view data) {
  namespace zlib = boost::beast::zlib;
  zlib::deflate_stream stream;
  std::string out(stream.upper_bound(data.size()), '\0');
  zlib::z_params zs;
  zs.next_in = data.data();
  zs.avail_in = data.size();
  zs.next_out = out.data();
  zs.avail_out = out.size();
  boost::beast::error_code ec;
  // Room for the bound: one call finishes the stream.
  stream.write(zs, zlib::Flush::finish, ec);
  out.resize(zs.total_out);
  return out;
}

std::uint32_t CRC32(std::string_view data) {
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  return crc.checksum();
}

}  // namespace corbastrine::bundle
