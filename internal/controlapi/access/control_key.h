// The control key: a secret with which a tool running as any account may
// change the node, sent as "Authorization: Bearer <key>". It is 32 random
// bytes from the system's generator, written as 64 lower-case hexadecimal
// digits and a newline to `control.key` in the settings' folder, made at
// the first start and readable only by the operator (platform/files/secret_file.h).
// It is read once, at start: a key written later takes effect at the next
// start, and removing the file makes a new one then.
//
// A key file that exists but cannot be read, is open to every account, or
// does not hold 64 hexadecimal digits is left as it is and no key is used:
// only the operator's accounts may then change the node, until the file is
// mended or removed. That is logged once, without the file's content.
//
// Example:
//   ControlKey key = LoadControlKey(ControlKeyPath(cfg_path));
//   if (!key.note.empty()) logging::Log(key.note);
//   CarriesControlKey(head[http::field::authorization], key.key);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::controlapi {

inline constexpr std::size_t kControlKeyBytes = 32;

struct ControlKey {
  // 64 lower-case hexadecimal digits; empty when there is none to use.
  std::string key;
  // What to log about it (made, or why none is used), never the key itself;
  // empty when there is nothing to say.
  std::string note;
};

// `control.key` in the folder of the configuration file `cfg_path`.
std::string ControlKeyPath(const std::string& cfg_path);

// Reads the key at `path`, making it first when no file has that name (and
// its folder when missing).
ControlKey LoadControlKey(const std::string& path);

// The key at `path`, for a tool that sends it: never made. Empty when the
// file is missing, unreadable to this account, open to every account (the
// agent uses no key then) or holds no key.
std::string ReadControlKey(const std::string& path);

// Whether the value of an Authorization header is "Bearer <key>": the
// scheme in any case, the digits in any case. The digits are compared in
// constant time, so that the time taken tells nothing of the key. False for
// an empty key.
bool CarriesControlKey(std::string_view authorization, std::string_view key);

// 32 random bytes from the system's generator as 64 lower-case hexadecimal
// digits: a new key (the control key's, the page's).
base::Result<std::string> NewKey();

// Whether `sent` is `key` (lower-case digits), the digits sent in any case,
// compared in constant time. False for an empty key.
bool SameKey(std::string_view sent, std::string_view key);

}  // namespace corbastrine::controlapi
