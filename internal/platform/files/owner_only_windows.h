// Windows: the permissions of a file that holds a secret (the job service's
// token), given to it when it is created.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "internal/platform/native/windows_handle.h"

namespace corbastrine::platform {

// A security descriptor that gives the current user (the service's own
// account when it runs as the service), the Administrators group and SYSTEM
// full access, and nobody else: the counterpart of mode 0600, with which an
// administrator can still read or repair the file. The DACL is protected, so
// nothing is inherited from the folder.
class OwnerOnlySecurity {
 public:
  // Not copied or moved: the descriptor points into the object's own
  // buffers.
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    Handle token_owner(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) return;
    PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    DWORD admins_size = sizeof admins_;
    DWORD system_size = sizeof system_;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &admins_size) ||
        !::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &system_size)) {
      return;
    }
    const PSID sids[] = {user, admins_, system_};
    std::size_t acl_size = sizeof(ACL);
    for (PSID sid : sids) acl_size += sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION)) return;
    for (PSID sid : sids) {
      // The user may be SYSTEM itself; one entry for it is enough.
      if (sid != user && ::EqualSid(sid, user)) continue;
      if (!::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) return;
    }
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ok_ = true;
  }

  bool ok() const { return ok_; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // The DACL given to the file (tests).
  const ACL* dacl() const { return reinterpret_cast<const ACL*>(acl_.data()); }

 private:
  std::vector<unsigned char> user_;
  alignas(SID) unsigned char admins_[SECURITY_MAX_SID_SIZE];
  alignas(SID) unsigned char system_[SECURITY_MAX_SID_SIZE];
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace corbastrine::platform
