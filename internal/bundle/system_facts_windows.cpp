#include <windows.h>

#include <filesystem>
#include <system_error>

#include "internal/bundle/system_facts.h"
#include "internal/platform/process/child_process.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::bundle {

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
  const std::string search = platform::GetEnvironmentValue("PATH").value_or("");
  const base::Result<std::string> sc = platform::FindExecutable("sc.exe", search);
  if (!sc) return "sc.exe cannot be found: " + sc.error().message + "\n";
  std::string text;
  // Its state, how it is set up to start, and what the SCM does when it fails.
  for (const char* question : {"queryex", "qc", "qfailure"}) {
    const base::Result<std::string> shown = platform::RunAndCapture(*sc, {question, service_name});
    text += std::string("# sc ") + question + " " + service_name + "\n" +
            (shown ? *shown : "cannot be asked: " + shown.error().message + "\n") + "\n";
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
            " bytes  (its access list: icacls \"" + path + "\")\n";
  }
  return text;
}

}  // namespace corbastrine::bundle
