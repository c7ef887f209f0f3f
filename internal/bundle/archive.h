// The support bundle's archive, in the form the system's own tools open: a
// gzip-compressed ustar archive (`tar -xzf`) or a zip archive (Windows
// Explorer, `unzip`). Every member is a regular file in one folder, read by
// everyone (0644), with the same modification time.
//
// Example:
//   std::string tgz = TarGz("corbastrine-bundle", {{"README.txt", text}}, now_seconds);
//   std::string zip = Zip("corbastrine-bundle", {{"README.txt", text}}, now_seconds);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corbastrine::bundle {

struct ArchiveFile {
  std::string name;  // a plain file name: letters, digits, '.', '-', '_'
  std::string data;
};

// `data` compressed as a raw deflate stream (RFC 1951).
std::string RawDeflate(std::string_view data);

// The CRC-32 of gzip and zip.
std::uint32_t CRC32(std::string_view data);

// The files under `folder`/ in a .tar.gz; `folder` of at most 155
// characters, names of at most 100.
std::string TarGz(std::string_view folder, const std::vector<ArchiveFile>& files,
                  std::int64_t unix_seconds);

// The files under `folder`/ in a .zip, each deflated.
std::string Zip(std::string_view folder, const std::vector<ArchiveFile>& files,
                std::int64_t unix_seconds);

}  // namespace corbastrine::bundle
