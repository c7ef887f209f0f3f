// Stand-in command-line tools for tests: a small shell script written into a
// test's own directory, found through a PATH the test passes in.
//
// Example:
//   TempDir dir;
//   WriteStubTool(dir.path() / "bin", "nvidia-smi", "echo 'Tesla T4, 15360 MiB'\n");
//   ProbeOptions options{.search_path = (dir.path() / "bin").string()};
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corbastrine::test_support {

#ifdef _WIN32
// Windows has no /bin/sh: the stand-in is a small program of the tests' own,
// copied in as `name`.exe, that does what this says.
struct StubProgram {
  // Written to standard output as it is (Windows tools end lines in "\r\n").
  std::string output = {};
  int exit_code = 0;
  // After the output, never ends.
  bool hang = false;
  // After the output, this many more bytes.
  std::size_t flood_bytes = 0;
  // When set, the arguments are appended to this file, one per line.
  std::filesystem::path record_args_to = {};
};

// Writes `dir`/`name`.exe (creating `dir` if needed) and returns its path.
// The test fails on error.
std::filesystem::path WriteStubProgram(const std::filesystem::path& dir, std::string_view name,
                                       const StubProgram& program);
#else
// Writes `dir`/`name` (creating `dir` if needed) as an executable /bin/sh
// script running `body`, and returns its path. The test fails on error.
std::filesystem::path WriteStubTool(const std::filesystem::path& dir, std::string_view name,
                                    std::string_view body);

// Quotes `s` as one /bin/sh word, for putting paths into a stub's body.
std::string ShellQuote(std::string_view s);
#endif

}  // namespace corbastrine::test_support
