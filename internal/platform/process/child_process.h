// Running a helper tool as a child process and capturing what it prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace corbastrine::platform {

// The absolute path of the executable `name` found in `search_path` (a
// PATH-style list). Entries are tried in order; the first that holds an
// executable regular file decides. A find in a relative entry (empty, ".",
// "bin") is an error: a tool is never run from the current directory. So is
// a copy of `name` in the current directory that is not the very file found
// (the same file through any path, a link included, is).
[[nodiscard]] base::Result<std::string> FindExecutable(std::string_view name,
                                                       std::string_view search_path);

struct RunLimits {
  // The child is killed (and reaped) when it has not exited by then.
  std::chrono::milliseconds timeout{10000};
  // Bytes of standard output kept; the rest is read and dropped.
  std::size_t output_limit = 64 * 1024;
};

// Runs the program at the absolute path `program` with `args` (not including
// the program name), standard input and error on the null device, and
// returns its standard output. Fails when it cannot be started, exits with a
// non-zero status or by a signal, or runs past the limit. No child is left
// behind on any path.
[[nodiscard]] base::Result<std::string> RunAndCapture(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      RunLimits limits = {});

}  // namespace corbastrine::platform
