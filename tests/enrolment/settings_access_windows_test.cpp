// The settings file an installer writes, running as SYSTEM, for the agent's
// account: written once with its final access list, the one the agent gives
// it (owner_only_windows.h), on the way to success and on the way to failure.
#include <windows.h>

#include "internal/enrolment/settings_enrolment.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/config/config_file.h"
#include "internal/platform/files/owner_only_windows.h"
#include "internal/platform/native/windows_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace corbastrine::enrolment {
namespace {

using test_support::TempDir;

constexpr const char* kServiceSid =
    "S-1-5-80-3254077420-3942371686-2060514128-221546278-2591434071";

// The file's DACL as SDDL, and whether it is protected.
std::string DaclOf(const std::string& path, bool& is_protected) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  std::wstring wide = platform::Widen(path);
  EXPECT_EQ(::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  is_protected = (control & SE_DACL_PROTECTED) != 0;
  LPWSTR text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                         DACL_SECURITY_INFORMATION, &text, nullptr);
  std::string sddl = text ? platform::Narrow(text) : "";
  ::LocalFree(text);
  ::LocalFree(sd);
  return sddl;
}

// The SIDs the descriptor made for `account` grants, in order, each with
// full access; empty when one entry is anything else.
std::vector<std::string> Grantees(const std::string& account) {
  platform::OwnerOnlySecurity security(account);
  EXPECT_TRUE(security.ok());
  std::vector<std::string> sids;
  const ACL* dacl = security.dacl();
  for (DWORD i = 0; security.ok() && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, &ace)) return {};
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Mask != FILE_ALL_ACCESS) {
      return {};
    }
    LPSTR text = nullptr;
    if (!::ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &text)) return {};
    sids.emplace_back(text);
    ::LocalFree(text);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(security.attributes()->lpSecurityDescriptor, &control, &revision);
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's permissions would be inherited";
  return sids;
}

TEST(SettingsAccessTest, WrittenOnceForTheAgentsAccountAdministratorsAndSystem) {
  // The one definition, for the account the installer names.
  EXPECT_EQ(Grantees(kServiceSid),
            (std::vector<std::string>{kServiceSid, "S-1-5-32-544", "S-1-5-18"}));

  TempDir dir;
  const std::string path = dir.File("etc/config.json");
  ASSERT_TRUE(SaveEnrolment(path, {.node_id = "rig-7"}, kServiceSid));
  const base::Result<config::Config> saved = config::Load(path);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->NodeID, "rig-7");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  // Wine keeps no DACL it is given on a file; what the file holds is read
  // back on Windows alone.
  if (test_support::UnderWine()) return;
  bool is_protected = false;
  const std::string sddl = DaclOf(path, is_protected);
  EXPECT_TRUE(is_protected) << sddl;
  EXPECT_EQ(sddl, std::string("D:P(A;;FA;;;") + kServiceSid + ")(A;;FA;;;BA)(A;;FA;;;SY)");
}

// A failure writes nothing: the file the agent could read stays as it was,
// bytes and access list, and where there was none there is still none.
TEST(SettingsAccessTest, AFailureLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string missing = dir.File("etc/missing.json");
  const base::Status refused = SaveEnrolment(missing, {.node_id = "rig-7"}, "NT SERVICE\\x");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("is not an account's SID"));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(missing + ".tmp"));

  const std::string path = dir.File("etc/config.json");
  ASSERT_TRUE(SaveEnrolment(path, {.node_id = "before"}, kServiceSid));
  const std::string bytes = test_support::ReadFile(path);
  bool was_protected = false;
  const std::string acl = test_support::UnderWine() ? "" : DaclOf(path, was_protected);
  ASSERT_FALSE(SaveEnrolment(path, {.node_id = "after"}, "S-1-5-80-not-a-sid"));
  EXPECT_EQ(test_support::ReadFile(path), bytes);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  if (test_support::UnderWine()) return;
  bool is_protected = false;
  EXPECT_EQ(DaclOf(path, is_protected), acl);
  EXPECT_TRUE(is_protected);
}

}  // namespace
}  // namespace corbastrine::enrolment
