#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/bundle/system_facts.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"

namespace corbastrine::bundle {
namespace {

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "starting";
    case SERVICE_STOP_PENDING:
      return "stopping";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_CONTINUE_PENDING:
      return "continuing";
    case SERVICE_PAUSE_PENDING:
      return "pausing";
    case SERVICE_PAUSED:
      return "paused";
    default:
      return "unknown";
  }
}

const char* StartName(DWORD start) {
  switch (start) {
    case SERVICE_AUTO_START:
      return "automatic";
    case SERVICE_DEMAND_START:
      return "manual";
    case SERVICE_DISABLED:
      return "disabled";
    case SERVICE_BOOT_START:
      return "boot";
    case SERVICE_SYSTEM_START:
      return "system";
    default:
      return "unknown";
  }
}

const char* ActionName(SC_ACTION_TYPE type) {
  switch (type) {
    case SC_ACTION_NONE:
      return "none";
    case SC_ACTION_RESTART:
      return "restart";
    case SC_ACTION_REBOOT:
      return "reboot";
    case SC_ACTION_RUN_COMMAND:
      return "run a command";
    default:
      return "unknown";
  }
}

// "owner and access O:SYD:P(A;;FA;;;SY)...": the file's owner and access
// list in the system's own notation (SDDL), the Windows form of an owner and
// a mode.
std::string OwnerAndAccess(const std::string& path) {
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD err = ::GetNamedSecurityInfoW(platform::Widen(path).c_str(), SE_FILE_OBJECT, kWhat,
                                            nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (err != ERROR_SUCCESS) {
    return "owner and access cannot be read: " + platform::SystemErrorText(err);
  }
  std::string text = "owner and access cannot be written";
  LPWSTR sddl = nullptr;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, kWhat,
                                                             &sddl, nullptr)) {
    text = "owner and access " + platform::Narrow(sddl);
    ::LocalFree(sddl);
  }
  ::LocalFree(descriptor);
  return text;
}

}  // namespace

std::string OperatingSystem() {
  // RtlGetVersion tells the truth where GetVersionEx tells what the
  // program's manifest asks for.
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll != nullptr ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                          ::GetProcAddress(ntdll, "RtlGetVersion")))
                                    : nullptr;
  if (get == nullptr || get(&info) != 0) return "Windows (version unknown)\n";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." +
         std::to_string(info.dwMinorVersion) + " build " + std::to_string(info.dwBuildNumber) +
         "\n";
}

std::string ServiceView(const std::string& service_name) {
  // Asked of the service manager itself, not of sc.exe, whose words are in
  // the system's language. Only fixed facts are taken: not the program's
  // command line, nor the recovery's command or reboot message, which are
  // free text.
  const std::string name = "the service " + service_name;
  const platform::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    return "the service manager cannot be asked: " + platform::SystemErrorText(::GetLastError()) +
           "\n";
  }
  const platform::ServiceHandle service(
      ::OpenServiceW(manager.get(), platform::Widen(service_name).c_str(),
                     SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
  if (!service) {
    return name + " cannot be asked: " + platform::SystemErrorText(::GetLastError()) + "\n";
  }
  std::string text = "# " + name + "\n";

  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                             reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)) {
    text += "State=" + std::string(StateName(status.dwCurrentState)) +
            "\nProcessId=" + std::to_string(status.dwProcessId) +
            "\nExitCode=" + std::to_string(status.dwWin32ExitCode) +
            "\nServiceExitCode=" + std::to_string(status.dwServiceSpecificExitCode) + "\n";
  } else {
    text += "State cannot be asked: " + platform::SystemErrorText(::GetLastError()) + "\n";
  }

  std::vector<BYTE> buffer;
  // The variable-size answers: asked once for their size, then for them.
  auto ask = [&](auto query) -> bool {
    needed = 0;
    if (query(nullptr, 0, &needed)) return true;
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    buffer.assign(needed, 0);
    return query(buffer.data(), needed, &needed);
  };
  if (ask([&](BYTE* to, DWORD size, DWORD* need) {
        return ::QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(to),
                                     size, need) != 0;
      })) {
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    text += "StartType=" + std::string(StartName(config->dwStartType)) + "\nAccount=" +
            (config->lpServiceStartName != nullptr ? platform::Narrow(config->lpServiceStartName)
                                                   : std::string()) +
            "\n";
  } else {
    text += "StartType cannot be asked: " + platform::SystemErrorText(::GetLastError()) + "\n";
  }
  if (ask([&](BYTE* to, DWORD size, DWORD* need) {
        return ::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, to, size,
                                      need) != 0;
      })) {
    const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    text += "FailureResetSeconds=" + std::to_string(failure->dwResetPeriod) + "\nFailureActions=";
    for (DWORD i = 0; i < failure->cActions && failure->lpsaActions != nullptr; ++i) {
      const SC_ACTION& action = failure->lpsaActions[i];
      text += std::string(i == 0 ? "" : ", ") + ActionName(action.Type) + " after " +
              std::to_string(action.Delay) + " ms";
    }
    text += "\n";
  } else {
    text += "FailureActions cannot be asked: " + platform::SystemErrorText(::GetLastError()) + "\n";
  }
  return text;
}

std::string FileFacts(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
      text += path + "  " + (ec ? ec.message() : "not found") + "\n";
      continue;
    }
    const bool folder = std::filesystem::is_directory(st);
    const std::uintmax_t size = folder ? 0 : std::filesystem::file_size(path, ec);
    text += path + "  " + (folder ? "folder" : "file") + "  " + std::to_string(ec ? 0 : size) +
            " bytes  " + OwnerAndAccess(path) + "\n";
  }
  return text;
}

}  // namespace corbastrine::bundle
