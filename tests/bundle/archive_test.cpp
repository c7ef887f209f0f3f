// The bundle's archives open with the tools a support engineer has: tar for
// the .tar.gz, unzip for the .zip (the format Windows Explorer opens).
#include "internal/bundle/archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace corbastrine::bundle {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// Files that cross the format's edges: empty, exactly one 512-byte block,
// one byte past it, and large, poorly compressible data.
std::vector<ArchiveFile> Files() {
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245 + 12345;
    noise += static_cast<char>(x >> 16);
  }
  return {{"README.txt", "what is inside\n"},
          {"empty.txt", ""},
          {"block.txt", std::string(512, 'a')},
          {"block-and-one.txt", std::string(513, 'b')},
          {"noise.bin", noise}};
}

void ExpectExtracted(const std::filesystem::path& folder) {
  for (const ArchiveFile& file : Files()) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(ReadFile(folder / file.name), file.data);
  }
}

// A bundle's folder as long as it gets: the machine's name at its longest.
const std::string kLongFolder = "corbastrine-bundle-" + std::string(63, 'h') + "-20270104-221500";

TEST(ArchiveTest, TarOpensTheTarGz) {
  for (const std::string& folder : {std::string("bundle-1"), kLongFolder}) {
    SCOPED_TRACE(folder);
    TempDir dir;
    WriteFile(dir.path() / "b.tar.gz", TarGz(folder, Files(), 1'800'000'000));
    const std::string command =
        "tar -xzf '" + (dir.path() / "b.tar.gz").string() + "' -C '" + dir.path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ExpectExtracted(dir.path() / folder);
    EXPECT_EQ(std::filesystem::status(dir.path() / folder / "README.txt").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms(0644));
  }
}

TEST(ArchiveTest, UnzipOpensTheZip) {
  TempDir dir;
  WriteFile(dir.path() / "b.zip", Zip(kLongFolder, Files(), 1'800'000'000));
  const std::string zip = "'" + (dir.path() / "b.zip").string() + "'";
  // -t checks every member's CRC; then the files themselves.
  ASSERT_EQ(std::system(("unzip -tq " + zip + " >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("unzip -q " + zip + " -d '" + dir.path().string() + "'").c_str()), 0);
  ExpectExtracted(dir.path() / kLongFolder);
}

}  // namespace
}  // namespace corbastrine::bundle
