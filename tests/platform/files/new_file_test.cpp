// A new file appears whole under its name or not at all, and a name already
// taken (a file, or a link someone left there) is never written through.
#include "internal/platform/files/new_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corbastrine::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CreateNewFileTest, WritesANewFileWhole) {
  TempDir dir;
  const std::string bytes("archive\0bytes", 13);
  const base::Result<bool> made = CreateNewFile(dir.File("b.tar.gz"), bytes);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(*made);
  EXPECT_EQ(ReadFile(dir.path() / "b.tar.gz"), bytes);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"b.tar.gz"});  // no temporary file left
}

TEST(CreateNewFileTest, NeverReplacesWhatHoldsTheName) {
  TempDir dir;
  WriteFile(dir.path() / "taken.zip", "someone's file");
  const base::Result<bool> made = CreateNewFile(dir.File("taken.zip"), "new");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_FALSE(*made);
  EXPECT_EQ(ReadFile(dir.path() / "taken.zip"), "someone's file");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken.zip"});
#ifndef _WIN32
  // A link under the name, to a file elsewhere or to none: neither is written.
  fs::create_symlink(dir.path() / "taken.zip", dir.path() / "link.zip");
  fs::create_symlink(dir.path() / "absent", dir.path() / "dangling.zip");
  for (const char* name : {"link.zip", "dangling.zip"}) {
    SCOPED_TRACE(name);
    const base::Result<bool> through = CreateNewFile(dir.File(name), "new");
    ASSERT_TRUE(through) << through.error().message;
    EXPECT_FALSE(*through);
  }
  EXPECT_EQ(ReadFile(dir.path() / "taken.zip"), "someone's file");
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
#endif
}

TEST(CreateNewFileTest, AFolderThatIsMissingFailsAndLeavesNothing) {
  TempDir dir;
  const base::Result<bool> made = CreateNewFile(dir.File("absent/b.tar.gz"), "x");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message.find("absent"), std::string::npos) << made.error().message;
  EXPECT_TRUE(Names(dir.path()).empty());
}

}  // namespace
}  // namespace corbastrine::platform
