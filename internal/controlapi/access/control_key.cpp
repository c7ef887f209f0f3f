#include "internal/controlapi/access/control_key.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "internal/base/error.h"
#include "internal/platform/files/files.h"
#include "internal/platform/files/secret_file.h"
#include "internal/platform/system/random.h"
#include "internal/text/ascii.h"

namespace corbastrine::controlapi {
namespace {

constexpr std::size_t kDigits = 2 * kControlKeyBytes;
// A key file is a line; anything far longer is not one.
constexpr std::size_t kFileLimit = 4096;

// The key in a file's text: 64 hexadecimal digits, then nothing but white
// space (the newline an editor adds); none otherwise.
std::optional<std::string> KeyIn(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  if (text.size() != kDigits) return std::nullopt;
  std::string key;
  for (const char c : text) {
    if (text::HexDigitValue(c) < 0) return std::nullopt;
    key += text::LowerASCII(c);
  }
  return key;
}

std::string Hex(const std::array<unsigned char, kControlKeyBytes>& bytes) {
  static constexpr char kDigitChars[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += kDigitChars[b >> 4];
    hex += kDigitChars[b & 0xf];
  }
  return hex;
}

ControlKey Unused(const std::string& why) {
  return {.key = {},
          .note = "control key: " + why +
                  "; no key is used: only the operator's accounts may change settings, start or "
                  "stop"};
}

}  // namespace

std::string ControlKeyPath(const std::string& cfg_path) {
  const std::string dir = platform::ParentDirectory(cfg_path);
  if (dir.empty()) return "control.key";
  // The folder's own separator, so that a Windows path reads as one.
  const char separator = dir.find('\\') != std::string::npos ? '\\' : '/';
  return dir + separator + "control.key";
}

ControlKey LoadControlKey(const std::string& path) {
  // Twice at most: a file made by another process between the read and the
  // make is read the second time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Result<std::optional<std::string>> read = platform::ReadSecretFile(path, kFileLimit);
    if (!read) return Unused(read.error().message);
    if (*read) {
      std::optional<std::string> key = KeyIn(**read);
      if (!key) return Unused(path + " does not hold 64 hexadecimal digits");
      return {.key = std::move(*key), .note = {}};
    }
    base::Result<std::string> made = NewKey();
    if (!made) return Unused(made.error().message);
    (void)platform::MakeDirectories(platform::ParentDirectory(path), 0755);
    const std::string key = std::move(*made);
    base::Result<bool> created = platform::CreateSecretFile(path, key + "\n");
    if (!created) return Unused(created.error().message);
    if (*created) return {.key = key, .note = "control key made: " + path};
  }
  return Unused(path + " could not be read");
}

std::string ReadControlKey(const std::string& path) {
  base::Result<std::optional<std::string>> read = platform::ReadSecretFile(path, kFileLimit);
  if (!read || !*read) return {};
  return KeyIn(**read).value_or(std::string());
}

bool CarriesControlKey(std::string_view authorization, std::string_view key) {
  if (key.empty()) return false;
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos ||
      !text::EqualFoldASCII(authorization.substr(0, space), "Bearer")) {
    return false;
  }
  std::string_view token = authorization.substr(space);
  token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
  return SameKey(token, key);
}

base::Result<std::string> NewKey() {
  std::array<unsigned char, kControlKeyBytes> bytes{};
  if (base::Status filled = platform::FillRandom(bytes); !filled) {
    return base::Fail(filled.error().message);
  }
  return Hex(bytes);
}

bool SameKey(std::string_view sent, std::string_view key) {
  if (key.empty()) return false;
  // Every digit of the key is compared, whatever comes first; the sent
  // token's own length may show, the key's is no secret.
  unsigned difference = sent.size() == key.size() ? 0 : 1;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = i < sent.size() ? text::LowerASCII(sent[i]) : '\0';
    difference |= static_cast<unsigned char>(c) ^ static_cast<unsigned char>(key[i]);
  }
  return difference == 0;
}

}  // namespace corbastrine::controlapi
