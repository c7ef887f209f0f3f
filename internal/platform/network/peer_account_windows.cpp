// Windows: the system's TCP tables name the process that owns each end of
// a connection; that process is opened for its token, which names its
// account, its groups and whether it is elevated.
//
// At the server's end the agent usually runs as a service, whose process an
// operator's account may not open: the service manager, which any account
// may ask, names the process the service runs as, and that one counts
// without its token.
//
// Opening another account's process needs the right to query it, which its
// security descriptor grants to that account, SYSTEM and Administrators:
// an agent running as the service's own virtual account can open only its
// own account's processes, and every other caller is unknown to it.
#include <winsock2.h>
#include <ws2tcpip.h>
// (after winsock2.h)
#include <aclapi.h>
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/network/peer_account.h"

namespace corbastrine::platform {
namespace {

// The table may grow between asking its size and reading it; a few tries.
constexpr int kTableAttempts = 4;

// The process that owns the end `local` of the connection between `local`
// and `remote`; 0 when none does.
DWORD ProcessAt(const TCPEnd& local, const TCPEnd& remote) {
  if (local.ipv6 != remote.ipv6) return 0;
  const ULONG family = local.ipv6 ? AF_INET6 : AF_INET;
  std::vector<unsigned char> table;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < kTableAttempts && result == ERROR_INSUFFICIENT_BUFFER;
       ++attempt) {
    table.resize(size);
    result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                   TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (result != NO_ERROR || table.empty()) return 0;
  // Ports are in network order in the low 16 bits.
  const auto port = [](DWORD value) { return ::ntohs(static_cast<u_short>(value)); };
  // A connection in TIME_WAIT is held by no process any more; one half-open
  // (SYN_RCVD) not yet by the server's.
  const auto held = [](DWORD state) {
    return state != MIB_TCP_STATE_TIME_WAIT && state != MIB_TCP_STATE_SYN_RCVD;
  };
  if (!local.ipv6) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (std::memcmp(&row.dwLocalAddr, local.address.data(), 4) == 0 &&
          port(row.dwLocalPort) == local.port &&
          std::memcmp(&row.dwRemoteAddr, remote.address.data(), 4) == 0 &&
          port(row.dwRemotePort) == remote.port && held(row.dwState)) {
        return row.dwOwningPid;
      }
    }
    return 0;
  }
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    if (std::memcmp(row.ucLocalAddr, local.address.data(), 16) == 0 &&
        port(row.dwLocalPort) == local.port &&
        std::memcmp(row.ucRemoteAddr, remote.address.data(), 16) == 0 &&
        port(row.dwRemotePort) == remote.port && held(row.dwState)) {
      return row.dwOwningPid;
    }
  }
  return 0;
}

DWORD ClientProcess(const TCPConnection& c) { return ProcessAt(c.client, c.server); }
DWORD ServerProcess(const TCPConnection& c) { return ProcessAt(c.server, c.client); }

// A token's information of class `kind`, in a buffer of the size it needs.
std::vector<unsigned char> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

// "S-1-5-21-…-1001", the SID as text; "unknown SID" when it cannot be
// written.
std::string SIDText(PSID sid) {
  std::string text = "unknown SID";
  LPWSTR wide = nullptr;
  if (::ConvertSidToStringSidW(sid, &wide)) {
    text = Narrow(wide);
    ::LocalFree(wide);
  }
  return text;
}

// "S-1-5-21-…-1001 (HOST\alice)", or the SID alone when it has no name.
std::string SIDName(PSID sid) {
  std::string name = SIDText(sid);
  wchar_t account[256], domain[256];
  DWORD account_size = 256, domain_size = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, account, &account_size, domain, &domain_size, &use)) {
    name += " (" + Narrow(domain) + "\\" + Narrow(account) + ")";
  }
  return name;
}

// Whether `groups` holds the Administrators group enabled: in a token that
// is not elevated it is there for denying only.
bool AdministratorsEnabled(const std::vector<unsigned char>& groups) {
  if (groups.empty()) return false;
  alignas(SID) unsigned char admins[SECURITY_MAX_SID_SIZE];
  DWORD admins_size = sizeof admins;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size)) {
    return false;
  }
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = list->Groups[i];
    if ((group.Attributes & SE_GROUP_ENABLED) != 0 && ::EqualSid(group.Sid, admins)) return true;
  }
  return false;
}

// The process the service `name` runs as; 0 when it is not running, not
// installed, or the service manager cannot be asked.
DWORD ServiceProcess(const std::string& name) {
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return 0;
  const ServiceHandle service(
      ::OpenServiceW(manager.get(), Widen(name).c_str(), SERVICE_QUERY_STATUS));
  if (!service) return 0;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<LPBYTE>(&status), sizeof status, &needed) ||
      status.dwCurrentState == SERVICE_STOPPED) {
    return 0;
  }
  return status.dwProcessId;
}

// Whether `sid` is the virtual account of the service `name`
// (NT SERVICE\<name>), which exists while the service is installed.
bool IsServiceAccount(PSID sid, const std::string& name) {
  if (name.empty()) return false;
  alignas(SID) unsigned char account[SECURITY_MAX_SID_SIZE];
  DWORD account_size = sizeof account;
  wchar_t domain[256];
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  const std::wstring full = L"NT SERVICE\\" + Widen(name);
  return ::LookupAccountNameW(nullptr, full.c_str(), account, &account_size, domain, &domain_size,
                              &use) &&
         ::EqualSid(account, sid);
}

// Whether `sid` owns the file or folder at `path`.
bool OwnsFile(PSID sid, const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring wide = Widen(path);
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool same = owner != nullptr && ::EqualSid(owner, sid);
  ::LocalFree(descriptor);
  return same;
}

bool IsOwnAccount(PSID sid) {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own)) return false;
  const Handle own_token(own);
  const std::vector<unsigned char> user = TokenInformation(own, TokenUser);
  return !user.empty() &&
         ::EqualSid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, sid);
}

}  // namespace

std::optional<PeerAccount> FindPeerAccount(const TCPConnection& connection) {
  const DWORD pid = ClientProcess(connection);
  if (pid == 0) return std::nullopt;
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  // A process id is not reused while a handle to its process is open: when
  // the connection still belongs to this id now, the process opened is the
  // one that owns it, not a later one given a freed id.
  if (ClientProcess(connection) != pid) return std::nullopt;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::nullopt;
  const Handle token_owner(token);

  const std::vector<unsigned char> user = TokenInformation(token, TokenUser);
  if (user.empty()) return std::nullopt;
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0;
  return PeerAccount{
      .id = SIDText(sid),
      .name = SIDName(sid),
      .own = IsOwnAccount(sid),
      .superuser = ::IsWellKnownSid(sid, WinLocalSystemSid) != FALSE,
      .in_own_group = false,
      .elevated_administrator =
          elevated && AdministratorsEnabled(TokenInformation(token, TokenGroups)),
  };
}

std::optional<ServerAccount> FindServerAccount(const TCPConnection& connection,
                                               const ExpectedServer& expected) {
  const DWORD pid = ServerProcess(connection);
  if (pid == 0) return std::nullopt;
  // Opened first, where it may be: a process id is not reused while a
  // handle to its process is open.
  const Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  const bool service = !expected.service.empty() && ServiceProcess(expected.service) == pid;
  // The connection still belongs to this id now: the process the service
  // manager named, or the one opened, is the one that holds it.
  if (ServerProcess(connection) != pid) return std::nullopt;
  if (service) {
    return ServerAccount{
        .name = "the service " + expected.service + " (process " + std::to_string(pid) + ")",
        .expected = true};
  }
  if (!process) return std::nullopt;
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return std::nullopt;
  const Handle token_owner(token);
  const std::vector<unsigned char> user = TokenInformation(token, TokenUser);
  if (user.empty()) return std::nullopt;
  PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  bool known = ::IsWellKnownSid(sid, WinLocalSystemSid) != FALSE || IsOwnAccount(sid) ||
               IsServiceAccount(sid, expected.service);
  for (const std::string& path : expected.owners_of) {
    if (known) break;
    known = OwnsFile(sid, path);
  }
  return ServerAccount{.name = SIDName(sid), .expected = known};
}

}  // namespace corbastrine::platform
