// TarGz (archive.h): ustar headers (POSIX.1-1988) around each file, the two
// zero blocks that end the archive, then gzip's wrapper (RFC 1952) around
// one deflate stream of the whole.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "internal/bundle/archive.h"

namespace corbastrine::bundle {
namespace {

constexpr std::size_t kBlock = 512;

// `value` in octal, zero-padded to `width` - 1 digits and a NUL, at `at`.
void Octal(char* at, std::size_t width, std::uint64_t value) {
  std::snprintf(at, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

void AppendLittleEndian(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
}

}  // namespace

std::string TarGz(std::string_view folder, const std::vector<ArchiveFile>& files,
                  std::int64_t unix_seconds) {
  std::string tar;
  for (const ArchiveFile& file : files) {
    char header[kBlock] = {};
    // The folder goes in ustar's prefix field, the name in its own: a path
    // of up to 256 characters, where the name field alone holds 100 (a
    // bundle's folder carries the machine's name, up to 63 characters).
    std::memcpy(header, file.name.data(), std::min<std::size_t>(file.name.size(), 100));
    std::memcpy(header + 345, folder.data(), std::min<std::size_t>(folder.size(), 155));
    Octal(header + 100, 8, 0644);
    Octal(header + 108, 8, 0);
    Octal(header + 116, 8, 0);
    Octal(header + 124, 12, file.data.size());
    Octal(header + 136, 12, static_cast<std::uint64_t>(unix_seconds));
    std::memset(header + 148, ' ', 8);  // the checksum counts itself as blanks
    header[156] = '0';                  // a regular file
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header + 148, 8, "%06o", sum);
    tar.append(header, kBlock);
    tar += file.data;
    tar.append((kBlock - file.data.size() % kBlock) % kBlock, '\0');
  }
  tar.append(2 * kBlock, '\0');

  std::string gz = {'\x1f', '\x8b', 8, 0};  // deflate, no flags
  AppendLittleEndian(gz, static_cast<std::uint32_t>(unix_seconds));
  gz += '\0';    // no extra flags
  gz += '\xff';  // operating system unknown
  gz += RawDeflate(tar);
  AppendLittleEndian(gz, CRC32(tar));
  AppendLittleEndian(gz, static_cast<std::uint32_t>(tar.size()));
  return gz;
}

}  // namespace corbastrine::bundle
