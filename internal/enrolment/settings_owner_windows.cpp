/*
 * Replaces a file's access list by writing the wanted rights as SDDL text, having Windows parse
 * it, and setting the resulting DACL on the path. The account is checked first, and each failure
 * returns a message naming the path.
 */
#include "internal/enrolment/settings_owner_windows.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "internal/platform/native/windows_text.h"

namespace corbastrine::enrolment {
namespace {

base::Status Failed(std::string_view step, const std::string& path, DWORD code) {
  return base::Fail(std::string(step) + " " + path + ": " + platform::SystemErrorText(code));
}

}  // namespace

base::Status GiveSettingsTo(const std::string& path, const std::string& sid) {
  // Parsed only as a check and freed at once, since the SDDL takes the SID as text; a malformed
  // one gets its own message.
  PSID account = nullptr;
  if (!::ConvertStringSidToSidW(platform::Widen(sid).c_str(), &account)) {
    return base::Fail("grant " + path + ": the agent's account \"" + sid + "\" is not a SID");
  }
  ::LocalFree(account);
  // P: protected, nothing inherited from the folder; FA: full access.
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + platform::Widen(sid) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return Failed("grant", path, ::GetLastError());
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // Starts as an error, so a descriptor that yields no DACL cannot end as success.
  DWORD result = ERROR_INVALID_SECURITY_DESCR;
  if (::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
    std::wstring wide_path = platform::Widen(path);
    // Only the ACL pointer is passed, so the PROTECTED flag must repeat the SDDL's P. `dacl`
    // points into `descriptor`, which therefore is freed afterwards.
    result =
        ::SetNamedSecurityInfoW(wide_path.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (result != ERROR_SUCCESS) return Failed("grant", path, result);
  return base::Ok();
}

}  // namespace corbastrine::enrolment
