#include "internal/agent/control_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corbastrine::agent {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

TEST(ControlKeyTest, MadeOnceFromRandomBytesThenReadAsItIs) {
  TempDir dir;
  const std::string path = dir.File("etc/control.key");  // the folder is made too
  const ControlKey made = LoadControlKey(path);
  EXPECT_THAT(made.key, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(made.note, "control key made: " + path);
  EXPECT_EQ(ReadFile(path), made.key + "\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
#ifndef _WIN32
  // Readable by the agent's account and its group (the operators), by no
  // one else.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid());
#endif

  const ControlKey again = LoadControlKey(path);
  EXPECT_EQ(again.key, made.key);
  EXPECT_EQ(again.note, "");

  TempDir other;
  EXPECT_NE(LoadControlKey(other.File("control.key")).key, made.key);
}

TEST(ControlKeyTest, AFileThatDoesNotHoldAKeyIsLeftAsItIsAndNoKeyIsUsed) {
  const std::string digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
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
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const ControlKey loaded = LoadControlKey(path);
  EXPECT_EQ(loaded.key, "");
  EXPECT_THAT(loaded.note, HasSubstr("open to every account (mode 0644)"));
  EXPECT_THAT(loaded.note, Not(HasSubstr(key)));
  EXPECT_EQ(ReadFile(path), key + "\n");
}
#endif

#ifdef _WIN32
// The key file is made with a DACL of its own, not the folder's: the account
// that makes it, Administrators and SYSTEM, nobody else. Read back from the
// file as made (wine keeps a file's descriptor when it is given one at
// creation).
TEST(ControlKeyTest, OnlyItsOwnAccountAdministratorsAndSystemMayOpenTheKeyFile) {
  TempDir dir;
  const std::string path = dir.File("control.key");
  ASSERT_NE(LoadControlKey(path).key, "");
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const struct Free {
    PSECURITY_DESCRIPTOR d;
    ~Free() { ::LocalFree(d); }
  } free_descriptor{descriptor};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's permissions would be inherited";
  ASSERT_NE(dacl, nullptr);

  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user, size, &size));
  ::CloseHandle(token);
  alignas(SID) unsigned char admins[SECURITY_MAX_SID_SIZE], system[SECURITY_MAX_SID_SIZE];
  DWORD admins_size = sizeof admins, system_size = sizeof system;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size));
  ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size));
  const PSID wanted[] = {reinterpret_cast<TOKEN_USER*>(user)->User.Sid, admins, system};
  std::vector<bool> seen(std::size(wanted), false);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    bool known = false;
    for (std::size_t w = 0; w < std::size(wanted); ++w) {
      if (::EqualSid(sid, wanted[w])) seen[w] = known = true;
    }
    EXPECT_TRUE(known) << "entry " << i << " is for an account not asked for";
  }
  for (std::size_t w = 0; w < std::size(wanted); ++w) EXPECT_TRUE(seen[w]) << "account " << w;
}
#endif

TEST(ControlKeyTest, LivesInTheSettingsFolder) {
  EXPECT_EQ(ControlKeyPath("/etc/velta/corbastrine/config.json"),
            "/etc/velta/corbastrine/control.key");
  EXPECT_EQ(ControlKeyPath("config.json"), "control.key");
#ifdef _WIN32
  EXPECT_EQ(ControlKeyPath("C:\\etc\\velta\\corbastrine\\config.json"),
            "C:\\etc\\velta\\corbastrine\\control.key");
#endif
}

TEST(ControlKeyTest, OnlyTheWholeKeyUnderTheBearerSchemeIsCarried) {
  const std::string key(64, 'c');
  EXPECT_TRUE(CarriesControlKey("Bearer " + key, key));
  EXPECT_TRUE(CarriesControlKey("BEARER  " + std::string(64, 'C'), key));
  EXPECT_FALSE(CarriesControlKey("Bearer " + key.substr(1), key));
  EXPECT_FALSE(CarriesControlKey("Bearer " + key + "c", key));
  EXPECT_FALSE(CarriesControlKey("Bearer " + std::string(63, 'c') + "d", key));
  EXPECT_FALSE(CarriesControlKey("Bearer", key));
  EXPECT_FALSE(CarriesControlKey(key, key));
  EXPECT_FALSE(CarriesControlKey("Token " + key, key));
  // No key, nothing carries it.
  EXPECT_FALSE(CarriesControlKey("Bearer ", ""));
  EXPECT_FALSE(CarriesControlKey("", ""));
}

}  // namespace
}  // namespace corbastrine::agent
