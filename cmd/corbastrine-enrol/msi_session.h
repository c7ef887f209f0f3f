// The few calls the enrolment actions make on the installer's session:
// reading and setting a property, and writing a line to the installer's log
// (shown in a dialog as well when it is an error and the install has a user
// interface).
//
// Example:
//   std::string cap = msi::GetProperty(session, "CPU_CAP");
//   msi::LogLine(session, "Corbastrine enrolment: CPU_CAP given");
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <string_view>

namespace corbastrine::msi {

// The property's value as UTF-8; empty when it is not set or cannot be read.
std::string GetProperty(MSIHANDLE session, std::string_view name);
// Sets the property (an empty value removes it); false when the installer
// refused, as it does in a deferred action.
bool SetProperty(MSIHANDLE session, std::string_view name, std::string_view value);

// A line of the verbose log.
void LogLine(MSIHANDLE session, std::string_view line);
// An error: in every log that records errors, and in a dialog when the
// install shows one.
void ReportError(MSIHANDLE session, std::string_view line);

}  // namespace corbastrine::msi
