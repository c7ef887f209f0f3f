#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "tests/support/stub_tool.h"

namespace corbastrine::test_support {

std::filesystem::path WriteStubProgram(const std::filesystem::path& dir, std::string_view name,
                                       const StubProgram& program) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  EXPECT_FALSE(ec) << "cannot create " << dir << ": " << ec.message();
  const std::filesystem::path exe = dir / (std::string(name) + ".exe");
  std::filesystem::copy_file(CORBASTRINE_STUB_PROGRAM, exe,
                             std::filesystem::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "cannot copy the stub program to " << exe << ": " << ec.message();

  std::string recipe;
  recipe += "exit=" + std::to_string(program.exit_code) + "\n";
  if (program.hang) recipe += "hang=1\n";
  if (program.flood_bytes > 0) recipe += "flood=" + std::to_string(program.flood_bytes) + "\n";
  if (!program.record_args_to.empty()) {
    recipe += "record=" + program.record_args_to.string() + "\n";
  }
  // The empty line ends the settings, so output that itself holds empty lines or text like
  // "exit=3" is printed, not parsed.
  recipe += "\n" + program.output;
  // Binary, because a "\r" added before each "\n" would leave the separator line non-empty for the
  // stub, which reads in binary too.
  std::ofstream out(dir / (std::string(name) + ".stub"), std::ios::binary | std::ios::trunc);
  out << recipe;
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write the stub's settings in " << dir;
  return exe;
}

}  // namespace corbastrine::test_support
