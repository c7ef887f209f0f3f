#include "internal/config/config_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

#include <filesystem>
#include <limits>
#include <string>

#include "internal/config/config_json.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::config {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

#ifndef _WIN32
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the process umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};
#endif

TEST(SaveTest, CreatesParentsAndWritesPrivateFile) {
  TempDir dir;
  const std::string path = dir.File("etc/velta/config.json");
#ifndef _WIN32
  ScopedUmask mask(0);
#endif
  Config cfg = DefaultConfig();
  cfg.NodeID = "node-<1>";
  cfg.Token = "secret";

  ASSERT_TRUE(Save(path, cfg));

  EXPECT_EQ(ReadFile(path), *Encode(cfg));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
#ifndef _WIN32
  EXPECT_EQ(ModeOf(path), 0600);
  // Directories get 0755 even when the umask would allow more.
  EXPECT_EQ(ModeOf(dir.path() / "etc"), 0755);
  EXPECT_EQ(ModeOf(dir.path() / "etc/velta"), 0755);
#endif

  base::Result<Config> back = Load(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, cfg);
}

TEST(SaveTest, ReplacesExistingFile) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, std::string(4096, 'x'));
#ifndef _WIN32
  ::chmod(path.c_str(), 0644);
#endif
  Config cfg;
  cfg.CPU.Cap = 0.25;

  ASSERT_TRUE(Save(path, cfg));

  EXPECT_EQ(ReadFile(path), *Encode(cfg));
#ifndef _WIN32
  EXPECT_EQ(ModeOf(path), 0600);
#endif
  EXPECT_EQ(*Load(path), cfg);
}

TEST(SaveTest, FailuresLeaveTheOldFile) {
  TempDir dir;
  const std::string path = dir.File("sub/config.json");

  const Config defaults = DefaultConfig();
  ASSERT_TRUE(Save(path, defaults));
  Config bad = defaults;
  bad.CPU.Cap = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(Save(path, bad));
  EXPECT_EQ(ReadFile(path), *Encode(defaults));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(SaveTest, ParentThatIsAFileFails) {
  TempDir dir;
  WriteFile(dir.path() / "file", "not a directory");
  const Config cfg = DefaultConfig();

  base::Status s = Save(dir.File("file/sub/config.json"), cfg);
  ASSERT_FALSE(s);
#ifdef _WIN32
  EXPECT_THAT(s.error().message, StartsWith("mkdir " + dir.File("file") + ": "));
#else
  EXPECT_EQ(s.error().message, "mkdir " + dir.File("file") + ": Not a directory");
#endif
  EXPECT_EQ(ReadFile(dir.path() / "file"), "not a directory");
}

TEST(EnsureDirTest, ExistingOrMissingParents) {
  TempDir dir;
  EXPECT_TRUE(EnsureDir(dir.File("config.json")));
  EXPECT_TRUE(EnsureDir(dir.File("a/b/c/config.json")));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
  EXPECT_FALSE(fs::exists(dir.path() / "a/b/c/config.json"));
  EXPECT_TRUE(EnsureDir(dir.File("a/b/c/config.json")));
  // A bare file name lives in the current directory, which exists.
  EXPECT_TRUE(EnsureDir("config.json"));
}

TEST(LoadTest, ReportsFileSystemAndDecodeErrors) {
  TempDir dir;
  const std::string missing = dir.File("missing.json");
  base::Result<Config> r = Load(missing);
  ASSERT_FALSE(r);
#ifdef _WIN32
  EXPECT_THAT(r.error().message, StartsWith("open " + missing + ": "));
#else
  EXPECT_EQ(r.error().message, "open " + missing + ": No such file or directory");
#endif

  r = Load(dir.path().string());
  ASSERT_FALSE(r);
#ifdef _WIN32
  EXPECT_THAT(r.error().message, HasSubstr(" " + dir.path().string() + ": "));
#else
  EXPECT_EQ(r.error().message, "open " + dir.path().string() + ": not a regular file");
#endif

  const std::string path = dir.File("config.json");
  for (std::string_view text : {"", "{\"cpu\": 0.5}", "{} trailing"}) {
    WriteFile(path, text);
    EXPECT_FALSE(Load(path)) << text;
  }

  WriteFile(path, "null");
  r = Load(path);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Config{});
}

// A file is refused from what it is before anything is read from it: neither
// a FIFO (which would hold the reader until someone writes) nor a file too
// large to be a configuration.
TEST(LoadTest, RefusesFilesThatAreNoConfigurationWithoutReadingThem) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, "");
  fs::resize_file(path, kMaxFileBytes + 1);  // sparse: quick to make, and to read
  base::Result<Config> r = Load(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "read " + path + ": larger than 16777216 bytes");

  // At the limit it is read (and fails as the text it is).
  fs::resize_file(path, kMaxFileBytes);
  r = Load(path);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("larger than")));

#ifndef _WIN32
  const std::string fifo = dir.File("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  r = Load(fifo);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + fifo + ": not a regular file");
#endif
}

// Older Windows editors save UTF-8 with a byte-order mark; such a file must
// keep its settings, and a save writes it back without the mark.
TEST(LoadTest, AByteOrderMarkIsReadAsNothing) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  Config cfg = DefaultConfig();
  cfg.NodeID = "rig-7";
  cfg.Token = "secret";
  WriteFile(path, std::string(kByteOrderMark) + *Encode(cfg));

  base::Result<Config> loaded = Load(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, cfg);
  ASSERT_TRUE(Save(path, *loaded));
  EXPECT_EQ(ReadFile(path), *Encode(cfg));

  // Only a leading mark, and only once.
  for (std::string text : {std::string(kByteOrderMark) + std::string(kByteOrderMark) + "{}",
                           " " + std::string(kByteOrderMark) + "{}"}) {
    WriteFile(path, text);
    EXPECT_FALSE(Load(path));
  }
}

}  // namespace
}  // namespace corbastrine::config
