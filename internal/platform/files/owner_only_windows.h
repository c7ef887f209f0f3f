// Windows: the permissions of a file that holds a secret (the job service's
// token), given to it when it is created: the one definition of who may
// open the settings file, whether the agent writes it or the installer does
// for the agent's account.
//
// Example:
//   OwnerOnlySecurity security;                    // this process's account
//   OwnerOnlySecurity for_service("S-1-5-80-…");   // the service's, from the installer
//   if (security.ok()) ::CreateFileW(..., security.attributes(), CREATE_NEW, ...);
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/native/windows_handle.h"

namespace corbastrine::platform {

// A security descriptor that gives one account (the current user unless
// another is named: the service's own account when it runs as the service),
// the Administrators group and SYSTEM full access, and nobody else: the
// counterpart of mode 0600, with which an administrator can still read or
// repair the file. The DACL is protected, so nothing is inherited from the
// folder.
class OwnerOnlySecurity {
 public:
  // Not copied or moved: the descriptor points into the object's own
  // buffers.
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // `account_sid`: the account's SID in its string form ("S-1-5-80-…");
  // empty for this process's own account. Not ok() when it is no SID.
  explicit OwnerOnlySecurity(const std::string& account_sid = {}) {
    PSID user = account_sid.empty() ? OwnAccount() : NamedAccount(account_sid);
    if (user == nullptr) return;
    DWORD admins_size = sizeof admins_;
    DWORD system_size = sizeof system_;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &admins_size) ||
        !::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &system_size)) {
      Failed();
      return;
    }
    const PSID sids[] = {user, admins_, system_};
    std::size_t acl_size = sizeof(ACL);
    for (PSID sid : sids) acl_size += sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION)) {
      Failed();
      return;
    }
    for (PSID sid : sids) {
      // The user may be SYSTEM itself; one entry for it is enough.
      if (sid != user && ::EqualSid(sid, user)) continue;
      if (!::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) {
        Failed();
        return;
      }
    }
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      Failed();
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ok_ = true;
  }

  bool ok() const { return ok_; }
  // Why not ok(), as the system said it.
  DWORD error() const { return error_; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // The DACL given to the file (tests).
  const ACL* dacl() const { return reinterpret_cast<const ACL*>(acl_.data()); }

 private:
  void Failed() { error_ = ::GetLastError(); }

  // This process's token's user, kept in user_.
  PSID OwnAccount() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      Failed();
      return nullptr;
    }
    Handle token_owner(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
      Failed();
      return nullptr;
    }
    return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
  }

  // The SID `text` names, kept in user_.
  PSID NamedAccount(const std::string& text) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidA(text.c_str(), &sid)) {
      Failed();
      return nullptr;
    }
    user_.resize(::GetLengthSid(sid));
    std::memcpy(user_.data(), sid, user_.size());
    ::LocalFree(sid);
    return user_.data();
  }

  std::vector<unsigned char> user_;
  alignas(SID) unsigned char admins_[SECURITY_MAX_SID_SIZE];
  alignas(SID) unsigned char system_[SECURITY_MAX_SID_SIZE];
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace corbastrine::platform
