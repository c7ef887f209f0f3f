/*
 * Checks LoadControlKey, ControlKeyPath and CarriesControlKey with key files in temporary
 * directories and literal header values. LoadControlKey hands back a key and a note, and the tests
 * read them together: a key just made comes with a note saying so, a key read back comes with
 * none, and a refused file gives an empty key and the reason. The file mode checks are built only
 * where chmod and stat exist.
 */
#include "internal/controlapi/access/control_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace corbastrine::controlapi {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ControlKeyTest, MadeOnceFromRandomBytesThenReadAsItIs) {
  TempDir dir;
  const std::string path = dir.File("etc/control.key");  // the folder is made too
  const ControlKey made = LoadControlKey(path);
  EXPECT_EQ(made.key.size(), 64u);
  EXPECT_EQ(made.key.find_first_not_of("0123456789abcdef"), std::string::npos) << made.key;
  EXPECT_EQ(made.note, "control key made: " + path);
  EXPECT_EQ(ReadFile(path), made.key + "\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
#ifndef _WIN32
  // Readable by the agent's account and its group (the operators), by no
  // one else. (On Windows the file gets the settings file's descriptor,
  // OwnerOnlySecurity, which atomic_file_test checks as it is built: wine
  // keeps no DACL on files to read back.)
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid());
#endif

  const ControlKey again = LoadControlKey(path);
  EXPECT_EQ(again.key, made.key);
  EXPECT_EQ(again.note, "");

  // A second folder must yield another key, which a fixed or path-independent value would fail.
  TempDir other;
  EXPECT_NE(LoadControlKey(other.File("control.key")).key, made.key);
}

TEST(ControlKeyTest, AFileThatDoesNotHoldAKeyIsLeftAsItIsAndNoKeyIsUsed) {
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The near misses have 63 and 65 digits. The 0x case is exactly 64 characters long (2 + 62), so
  // checking the length alone would let it through; the x is what rules it out.
  const std::string malformed[] = {
      "",
      "not a key\n",
      digits.substr(1) + "\n",
      digits + "0\n",
      digits + " extra\n",
      "0x" + digits.substr(2) + "\n",
  };
  for (const std::string& content : malformed) {
    SCOPED_TRACE(content);
    TempDir dir;
    const std::string path = dir.File("control.key");
    // The mode is set right after writing, so that the content decides the outcome and not the
    // refusal that a file open to every account gets.
    WriteFile(path, content);
#ifndef _WIN32
    ::chmod(path.c_str(), 0640);
#endif
    const ControlKey loaded = LoadControlKey(path);
    EXPECT_EQ(loaded.key, "");
    EXPECT_THAT(loaded.note, HasSubstr(path + " does not hold 64 hexadecimal digits"));
    EXPECT_THAT(loaded.note, HasSubstr("only the operator's accounts"));
    EXPECT_EQ(ReadFile(path), content);
  }

  // Written by hand in capitals, with a Windows line end: the same key.
  TempDir dir;
  const std::string path = dir.File("control.key");
  WriteFile(path, "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF\r\n");
#ifndef _WIN32
  ::chmod(path.c_str(), 0640);
#endif
  EXPECT_EQ(LoadControlKey(path).key, digits);
}

#ifndef _WIN32
TEST(ControlKeyTest, AKeyFileOpenToEveryAccountIsNotUsed) {
  TempDir dir;
  const std::string path = dir.File("control.key");
  const std::string key = LoadControlKey(path).key;
  // 0644 adds only the read bit for others to the 0640 the file was made with; the content stays a
  // valid key.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const ControlKey loaded = LoadControlKey(path);
  EXPECT_EQ(loaded.key, "");
  EXPECT_THAT(loaded.note, HasSubstr("open to every account (mode 0644)"));
  EXPECT_THAT(loaded.note, Not(HasSubstr(key)));
  EXPECT_EQ(ReadFile(path), key + "\n");
}
#endif

TEST(ControlKeyTest, LivesInTheSettingsFolder) {
  EXPECT_EQ(ControlKeyPath("/etc/velta/corbastrine/config.json"),
            "/etc/velta/corbastrine/control.key");
  // A bare file name has no folder part, so the result has none either.
  EXPECT_EQ(ControlKeyPath("config.json"), "control.key");
#ifdef _WIN32
  EXPECT_EQ(ControlKeyPath("C:\\etc\\velta\\corbastrine\\config.json"),
            "C:\\etc\\velta\\corbastrine\\control.key");
#endif
}

TEST(ControlKeyTest, OnlyTheWholeKeyUnderTheBearerSchemeIsCarried) {
  const std::string key(64, 'c');
  EXPECT_TRUE(CarriesControlKey("Bearer " + key, key));
  // The scheme and the hex digits match in either case, and more than one space may part them.
  EXPECT_TRUE(CarriesControlKey("BEARER  " + std::string(64, 'C'), key));
  EXPECT_FALSE(CarriesControlKey("Bearer " + key.substr(1), key));
  EXPECT_FALSE(CarriesControlKey("Bearer " + key + "c", key));
  EXPECT_FALSE(CarriesControlKey("Bearer " + std::string(63, 'c') + "d", key));
  EXPECT_FALSE(CarriesControlKey("Bearer", key));
  EXPECT_FALSE(CarriesControlKey(key, key));
  EXPECT_FALSE(CarriesControlKey("Token " + key, key));
  // No key, nothing carries it.
  EXPECT_FALSE(CarriesControlKey("Bearer ", ""));
  // An empty key is what a refused file leaves behind. Compared plainly, it would equal the empty
  // credentials here and admit everyone.
  EXPECT_FALSE(CarriesControlKey("", ""));
}

}  // namespace
}  // namespace corbastrine::controlapi
