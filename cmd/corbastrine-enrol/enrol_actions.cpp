// corbastrine-enrol.dll: the Windows installer's enrolment, two custom
// actions of the MSI (packaging/windows/build-msi.sh schedules them).
//
// CheckEnrolment (immediate, before anything is installed) reads the public
// properties NODE_ID, TOKEN, PAYOUT_ADDRESS, API_BASE_URL, CPU_CAP and
// GPU_ENABLED, fails the install with a line in its log when one is bad,
// and hands the given ones to WriteEnrolment through that action's
// CustomActionData. It then removes TOKEN and API_BASE_URL from the
// session: the installer keeps them hidden (MsiHiddenProperties), and an
// installer that lists every property in its log anyway then has nothing
// to list.
//
// WriteEnrolment (deferred, as SYSTEM, once the files are installed and
// before the service starts) merges them into the settings file, written
// for the agent's account from the first byte. Without properties neither action changes
// anything, so a repair or an upgrade keeps the node's settings.
//
// A DLL rather than a program: only a DLL action has the session, and with
// it the log for a clear message and CustomActionData, so the token is never
// on a command line nor in a file of its own.
#include <windows.h>

#include <exception>
#include <optional>
#include <string>

#include "cmd/corbastrine-enrol/msi_session.h"
#include "cmd/corbastrine/defaults.h"
#include "internal/enrolment/carrier.h"
#include "internal/enrolment/install_properties.h"
#include "internal/enrolment/settings_enrolment.h"

namespace corbastrine::enrol {
namespace {

constexpr std::string_view kPrefix = "Corbastrine enrolment: ";
// The private property (not settable from the command line) naming the
// agent's account, set by the build.
constexpr std::string_view kServiceSidProperty = "CorbastrineServiceSid";
// The deferred action's name, whose property carries its data.
constexpr std::string_view kWriteAction = "WriteEnrolment";

// The names of the properties given, for the log: which were set, never to
// what.
std::string GivenNames(const enrolment::InstallProperties& given) {
  std::string names;
  for (const enrolment::PropertyField& f : enrolment::kPropertyFields) {
    if ((given.*f.member).empty()) continue;
    if (!names.empty()) names += ", ";
    names += f.name;
  }
  return names;
}

UINT Fail(MSIHANDLE session, const std::string& why) {
  msi::ReportError(session, std::string(kPrefix) + why);
  return ERROR_INSTALL_FAILURE;
}

UINT Check(MSIHANDLE session) {
  enrolment::InstallProperties given;
  for (const enrolment::PropertyField& f : enrolment::kPropertyFields) {
    given.*f.member = msi::GetProperty(session, f.name);
  }
  // Gone from the session before anything else, a failure included.
  for (const enrolment::PropertyField& f : enrolment::kPropertyFields) {
    if (f.secret && !(given.*f.member).empty()) (void)msi::SetProperty(session, f.name, "");
  }
  const base::Result<enrolment::Enrolment> e = enrolment::Validate(given);
  if (!e) return Fail(session, e.error().message + ". Nothing was installed.");
  if (e->Empty()) {
    msi::LogLine(session, std::string(kPrefix) +
                              "no settings given; the settings file is left "
                              "as it is");
    return ERROR_SUCCESS;
  }
  const enrolment::Carrier carrier{.properties = given,
                                   .owner_sid = msi::GetProperty(session, kServiceSidProperty)};
  if (!msi::SetProperty(session, kWriteAction, enrolment::EncodeCarrier(carrier))) {
    return Fail(session, "the settings could not be handed to the install step");
  }
  msi::LogLine(session, std::string(kPrefix) + GivenNames(given) +
                            " given; saved into the settings once the files are installed");
  return ERROR_SUCCESS;
}

UINT Write(MSIHANDLE session) {
  const std::string data = msi::GetProperty(session, "CustomActionData");
  // Where the installer would let it, the data goes from the session once
  // read; the installer that runs this step never writes it anywhere.
  (void)msi::SetProperty(session, "CustomActionData", "");
  const base::Result<enrolment::Carrier> carrier = enrolment::DecodeCarrier(data);
  if (!carrier) return Fail(session, carrier.error().message);
  const base::Result<enrolment::Enrolment> e = enrolment::Validate(carrier->properties);
  if (!e) return Fail(session, e.error().message);

  // Without it the file would be written for SYSTEM, which runs this step,
  // and the service could not read it.
  if (carrier->owner_sid.empty()) {
    return Fail(session, "the enrolment data names no account for the settings file");
  }
  const std::string path = cmd::ConfigPath();
  // Written once, already the agent's: no step after it can fail and leave
  // a file the service cannot read.
  if (base::Status saved = enrolment::SaveEnrolment(path, *e, carrier->owner_sid); !saved) {
    return Fail(session, saved.error().message);
  }
  msi::LogLine(session,
               std::string(kPrefix) + GivenNames(carrier->properties) + " saved into " + path);
  return ERROR_SUCCESS;
}

// Nothing is thrown across the installer's call.
template <class Action>
UINT Guarded(MSIHANDLE session, Action action) {
  try {
    return action(session);
  } catch (const std::exception& e) {
    return Fail(session, e.what());
  } catch (...) {
    return Fail(session, "unexpected failure");
  }
}

}  // namespace
}  // namespace corbastrine::enrol

extern "C" __declspec(dllexport) UINT __stdcall CheckEnrolment(MSIHANDLE session) {
  return corbastrine::enrol::Guarded(session, corbastrine::enrol::Check);
}

extern "C" __declspec(dllexport) UINT __stdcall WriteEnrolment(MSIHANDLE session) {
  return corbastrine::enrol::Guarded(session, corbastrine::enrol::Write);
}
