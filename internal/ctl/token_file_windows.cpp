// Windows: the file's access list decides. A file in a folder open to all
// (the root of a drive, ProgramData) inherits read access for Users or
// Authenticated Users; one in the operator's own profile does not.
#include <aclapi.h>
#include <windows.h>

#include "internal/ctl/token_input.h"
#include "internal/platform/files/files.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::ctl {
namespace {

// Whether `dacl` lets one of the groups that hold every account read.
bool OpenToAll(const ACL* dacl) {
  // No access list at all grants everything to everyone.
  if (dacl == nullptr) return true;
  const WELL_KNOWN_SID_TYPE kBroad[] = {WinWorldSid,        WinAuthenticatedUserSid,
                                        WinBuiltinUsersSid, WinBuiltinGuestsSid,
                                        WinAnonymousSid,    WinInteractiveSid};
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(const_cast<ACL*>(dacl), i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const ACCESS_MASK reads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    if ((allowed->Mask & reads) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    for (const WELL_KNOWN_SID_TYPE broad : kBroad) {
      if (::IsWellKnownSid(sid, broad)) return true;
    }
  }
  return false;
}

}  // namespace

base::Result<std::string> ReadTokenFile(const std::string& path, std::string_view option,
                                        std::string_view what) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD err = ::GetNamedSecurityInfoW(platform::Widen(path).c_str(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                            nullptr, &descriptor);
  if (err != ERROR_SUCCESS) {
    return base::Fail(std::string(option) + " " + path + ": " + platform::SystemErrorText(err));
  }
  const bool open_to_all = OpenToAll(dacl);
  ::LocalFree(descriptor);
  if (open_to_all) {
    return base::Fail(std::string(option) + " " + path +
                      " can be read by other accounts (its access list lets every user read "
                      "it); keep it where only you and the administrators can read it, such as "
                      "your own profile folder");
  }
  base::Result<std::string> content = platform::ReadWholeFile(path, kTokenLimit);
  if (!content) return base::Fail(std::string(option) + " " + content.error().message);
  return TokenIn(*content, path, what);
}

}  // namespace corbastrine::ctl
