#include "cmd/corbastrine-enrol/msi_session.h"

#include "internal/platform/native/windows_text.h"

namespace corbastrine::msi {
namespace {

// Sends `line` as the only field of a record whose template is "[1]", so
// that brackets in it are shown as they are, never formatted.
void Send(MSIHANDLE session, INSTALLMESSAGE kind, std::string_view line) {
  const MSIHANDLE record = ::MsiCreateRecord(1);
  if (record == 0) return;
  ::MsiRecordSetStringW(record, 0, L"[1]");
  ::MsiRecordSetStringW(record, 1, platform::Widen(line).c_str());
  ::MsiProcessMessage(session, kind, record);
  ::MsiCloseHandle(record);
}

}  // namespace

std::string GetProperty(MSIHANDLE session, std::string_view name) {
  const std::wstring wide_name = platform::Widen(name);
  wchar_t none[1] = L"";
  DWORD size = 0;
  if (::MsiGetPropertyW(session, wide_name.c_str(), none, &size) != ERROR_MORE_DATA) return "";
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (::MsiGetPropertyW(session, wide_name.c_str(), value.data(), &size) != ERROR_SUCCESS) {
    return "";
  }
  value.resize(size);
  return platform::Narrow(value);
}

bool SetProperty(MSIHANDLE session, std::string_view name, std::string_view value) {
  return ::MsiSetPropertyW(session, platform::Widen(name).c_str(),
                           platform::Widen(value).c_str()) == ERROR_SUCCESS;
}

void LogLine(MSIHANDLE session, std::string_view line) { Send(session, INSTALLMESSAGE_INFO, line); }

void ReportError(MSIHANDLE session, std::string_view line) {
  Send(session, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), line);
}

}  // namespace corbastrine::msi
