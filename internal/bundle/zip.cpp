// Zip (archive.h): a local header and the deflated data for each file, then
// the central directory and its end record (PKWARE's APPNOTE, without
// zip64: a bundle is far below 4 GiB).
#include <ctime>
#include <utility>

#include "internal/bundle/archive.h"

namespace corbastrine::bundle {
namespace {

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// The DOS date and time zip keeps, in UTC.
std::pair<std::uint32_t, std::uint32_t> DOSTime(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  const int year = tm.tm_year + 1900 < 1980 ? 0 : tm.tm_year + 1900 - 1980;
  const std::uint32_t date =
      static_cast<std::uint32_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  const std::uint32_t time =
      static_cast<std::uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return {date, time};
}

}  // namespace

std::string Zip(std::string_view folder, const std::vector<ArchiveFile>& files,
                std::int64_t unix_seconds) {
  const auto [date, time] = DOSTime(unix_seconds);
  std::string out;
  std::string directory;
  for (const ArchiveFile& file : files) {
    const std::string name = std::string(folder) + "/" + file.name;
    const std::string packed = RawDeflate(file.data);
    const std::uint32_t crc = CRC32(file.data);
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // What the local header and the directory entry share, from the
    // version needed on.
    std::string common;
    Put16(common, 20);  // version needed: 2.0, deflate
    Put16(common, 0);   // flags
    Put16(common, 8);   // deflate
    Put16(common, time);
    Put16(common, date);
    Put32(common, crc);
    Put32(common, static_cast<std::uint32_t>(packed.size()));
    Put32(common, static_cast<std::uint32_t>(file.data.size()));
    Put16(common, static_cast<std::uint32_t>(name.size()));
    Put16(common, 0);  // no extra field

    Put32(out, 0x04034b50);
    out += common;
    out += name;
    out += packed;

    Put32(directory, 0x02014b50);
    Put16(directory, 3 << 8 | 20);  // made by: Unix, 2.0, so that modes apply
    directory += common;
    Put16(directory, 0);               // no comment
    Put16(directory, 0);               // disk 0
    Put16(directory, 0);               // internal attributes
    Put32(directory, 0100644u << 16);  // a regular file, rw-r--r--
    Put32(directory, offset);
    directory += name;
  }
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<std::uint32_t>(files.size()));
  Put16(out, static_cast<std::uint32_t>(files.size()));
  Put32(out, static_cast<std::uint32_t>(directory.size()));
  Put32(out, directory_offset);
  Put16(out, 0);  // no comment
  return out;
}

}  // namespace corbastrine::bundle
