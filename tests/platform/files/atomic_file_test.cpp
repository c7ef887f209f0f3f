#include "internal/platform/files/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/files/files.h"
#ifdef _WIN32
#include <windows.h>

#include "internal/platform/files/owner_only_windows.h"
// windows.h names its own ReplaceFile (a macro for ReplaceFileW).
#undef ReplaceFile
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corbastrine::platform {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;
using ::testing::AnyOfArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ReplaceFileTest, WritesNewAndReplacesOld) {
  TempDir dir;
  const std::string path = dir.File("state.json");

  ASSERT_TRUE(ReplaceFile(path, "first, and longer than the second"));
  EXPECT_EQ(ReadFile(path), "first, and longer than the second");
  ASSERT_TRUE(ReplaceFile(path, std::string("se\0cond", 7)));
  EXPECT_EQ(ReadFile(path), std::string("se\0cond", 7));
  ASSERT_TRUE(ReplaceFile(path, ""));
  EXPECT_EQ(ReadFile(path), "");

#ifdef _WIN32
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
#else
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(ReplaceFileTest, StaleTemporaryFileIsReplacedNotWrittenThrough) {
  TempDir dir;
  const std::string path = dir.File("config.json");

  // A leftover from an earlier crash, with permissive mode.
  WriteFile(path + ".tmp", "stale and much longer than the new content");
#ifndef _WIN32
  ::chmod((path + ".tmp").c_str(), 0666);
#endif
  ASSERT_TRUE(ReplaceFile(path, "new"));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_FALSE(fs::exists(path + ".tmp"));

#ifndef _WIN32  // making a link takes a privilege there that tests do not have

  // A link planted under the temporary name must not lead the write elsewhere.
  const std::string target = dir.File("elsewhere");
  WriteFile(target, "untouched");
  fs::create_symlink(target, path + ".tmp");
  ASSERT_TRUE(ReplaceFile(path, "newer"));
  EXPECT_EQ(ReadFile(target), "untouched");
  EXPECT_EQ(ReadFile(path), "newer");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
#endif
}

TEST(ReplaceFileTest, FailureLeavesTheFileUnchanged) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, "old");
  // A directory with content under the temporary name can be neither
  // removed nor opened as a file.
  fs::create_directories(path + ".tmp/inner");

  base::Status s = ReplaceFile(path, "new");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message, HasSubstr(path + ".tmp: "));
  EXPECT_EQ(ReadFile(path), "old");

  const std::string orphan = dir.File("missing/config.json");
  s = ReplaceFile(orphan, "new");
  ASSERT_FALSE(s);
#ifdef _WIN32
  EXPECT_THAT(s.error().message, StartsWith("open " + orphan + ".tmp: "));
#else
  EXPECT_EQ(s.error().message, "open " + orphan + ".tmp: No such file or directory");
#endif
}

TEST(ReplaceFileTest, ConcurrentReplacementsNeverInterleave) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  // Contents of different lengths, so that a mix of two would show.
  std::vector<std::string> contents;
  for (int i = 0; i < kThreads; ++i) contents.push_back(std::string(100 + 997 * i, 'a' + i));

  std::vector<std::vector<std::string>> errors(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          if (base::Status s = ReplaceFile(path, contents[i]); !s) {
            errors[i].push_back(s.error().message);
          }
          // Whatever another thread has renamed in meanwhile, the file is
          // always one whole content to the agent's own reader.
          const base::Result<std::string> now = ReadWholeFile(path, 1 << 20);
          if (!now) {
            errors[i].push_back(now.error().message);
          } else if (std::find(contents.begin(), contents.end(), *now) == contents.end()) {
            errors[i].push_back("torn read of " + std::to_string(now->size()) + " bytes");
          }
        }
      });
    }
  }
  for (const auto& e : errors) EXPECT_THAT(e, ::testing::IsEmpty());
  EXPECT_THAT(ReadFile(path), AnyOfArray(contents));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

#ifdef _WIN32
// The file holds the token: it is created with a DACL of its own, not the
// folder's, naming who may open it: the account that writes it, the
// Administrators group and SYSTEM. (Wine keeps no DACL on files, so the
// descriptor is checked as given to CreateFileW.)
TEST(ReplaceFileTest, OnlyOwnerAdministratorsAndSystemMayOpenTheFile) {
  OwnerOnlySecurity security;
  ASSERT_TRUE(security.ok());
  auto* descriptor = security.attributes()->lpSecurityDescriptor;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's permissions would be inherited";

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

  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  std::vector<bool> seen(std::size(wanted), false);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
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

}  // namespace
}  // namespace corbastrine::platform
