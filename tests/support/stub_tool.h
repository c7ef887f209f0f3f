// Stand-in command-line tools for tests: a small shell script written into a
// test's own directory, found through a PATH the test passes in.
//
// Example:
//   TempDir dir;
//   WriteStubTool(dir.path() / "bin", "nvidia-smi", "echo 'Tesla T4, 15360 MiB'\n");
//   ProbeOptions options{.search_path = (dir.path() / "bin").string()};
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corbastrine::testing {

// Writes `dir`/`name` (creating `dir` if needed) as an executable /bin/sh
// script running `body`, and returns its path. The test fails on error.
std::filesystem::path WriteStubTool(const std::filesystem::path& dir, std::string_view name,
                                    std::string_view body);

// Quotes `s` as one /bin/sh word, for putting paths into a stub's body.
std::string ShellQuote(std::string_view s);

}  // namespace corbastrine::testing
