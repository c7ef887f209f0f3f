#include "internal/enrolment/settings_owner_windows.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "internal/platform/native/windows_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace corbastrine::enrolment {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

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

TEST(GiveSettingsToTest, TheAgentsAccountAdministratorsAndSystemAlone) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, "{}");

  ASSERT_TRUE(GiveSettingsTo(path, kServiceSid));

  // Wine keeps no DACL on files: the call is checked to succeed there, and
  // what it leaves on Windows alone.
  if (test_support::UnderWine()) GTEST_SKIP() << "wine keeps no DACL on files";
  bool is_protected = false;
  const std::string sddl = DaclOf(path, is_protected);
  EXPECT_TRUE(is_protected) << sddl;
  EXPECT_EQ(sddl, std::string("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;") + kServiceSid + ")");
}

TEST(GiveSettingsToTest, RefusesWhatIsNotASid) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, "{}");
  const base::Status s = GiveSettingsTo(path, "NT SERVICE\\corbastrine");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message, ::testing::HasSubstr("is not a SID"));
}

}  // namespace
}  // namespace corbastrine::enrolment
