// Windows: the Service Control Manager's side. The dispatcher connects to the
// manager on the main thread and delivers controls there; the service itself
// (the holder of the port, which runs the agent as its child:
// service_holder_windows.h) runs on the thread the dispatcher starts for it
// (ServiceMain). A program
// started from a console is told apart the standard way: the dispatcher
// cannot connect, and returns at once.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/mutex.h"
#include "internal/logging/logger.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/service/service_holder_windows.h"
#include "internal/service/service_manager.h"

namespace corbastrine::service {
namespace {

// An orderly stop of the agent ends well within this; past it the agent is
// ended anyway, so that a stop control always ends the service within two
// seconds. Ending it cannot tear a file: the configuration is replaced by a
// rename, which the system completes or never starts.
constexpr std::chrono::milliseconds kStopLimit{1500};
// Start-up probes the hardware, which may wait up to 10 seconds for
// nvidia-smi, before the control port listens.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kStopWaitHintMs = 2000;
constexpr DWORD kThreadEndLimitMs = 1000;

// What the service tells the manager of its state. Reports come from the
// service's thread and from the manager's control handler.
class StatusReporter {
 public:
  // Before the first report; never changed after.
  void SetHandle(SERVICE_STATUS_HANDLE handle) { handle_ = handle; }
  SERVICE_STATUS_HANDLE handle() const { return handle_; }

  void Report(State state, std::uint32_t exit_code) CORBASTRINE_EXCLUDES(mu_);

 private:
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  base::Mutex mu_;
  SERVICE_STATUS status_ CORBASTRINE_GUARDED_BY(mu_){};
};

void StatusReporter::Report(State state, std::uint32_t exit_code) {
  const base::MutexLock lock(mu_);
  SERVICE_STATUS& s = status_;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwControlsAccepted = 0;
  s.dwWin32ExitCode = NO_ERROR;
  s.dwServiceSpecificExitCode = 0;
  s.dwWaitHint = 0;
  switch (state) {
    case State::kStartPending:
      s.dwCurrentState = SERVICE_START_PENDING;
      s.dwWaitHint = kStartWaitHintMs;
      break;
    case State::kRunning:
      s.dwCurrentState = SERVICE_RUNNING;
      s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
      break;
    case State::kStopPending:
      s.dwCurrentState = SERVICE_STOP_PENDING;
      s.dwWaitHint = kStopWaitHintMs;
      break;
    case State::kStopped:
      s.dwCurrentState = SERVICE_STOPPED;
      if (exit_code != 0) {
        s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        s.dwServiceSpecificExitCode = exit_code;
      }
      break;
  }
  const bool pending = state == State::kStartPending || state == State::kStopPending;
  s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
  (void)::SetServiceStatus(handle_, &s);
}

struct Context {
  explicit Context(const HolderOptions& o) : options(o) {}

  const HolderOptions& options;
  StatusReporter status;
  // Set by the control handler to stop the service.
  platform::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  std::uint32_t exit_code = 0;
  // The thread running ServiceMain. The dispatcher returns as soon as the
  // service reports that it stopped, while that thread may still be ending;
  // the context must outlive it.
  std::atomic<HANDLE> service_thread = nullptr;
};

Context* g_context = nullptr;  // set while the dispatcher runs

DWORD WINAPI Control(DWORD control, DWORD, void*, void* context) {
  auto& c = *static_cast<Context*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      c.status.Report(State::kStopPending, 0);
      ::SetEvent(c.stop.get());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  Context& c = *g_context;
  HANDLE self = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                        SYNCHRONIZE, FALSE, 0)) {
    c.service_thread.store(self);
  }
  const std::wstring name = platform::Widen(kServiceName);
  c.status.SetHandle(::RegisterServiceCtrlHandlerExW(name.c_str(), Control, &c));
  if (c.status.handle() == nullptr || !c.stop) {
    c.exit_code = kServeFailed;
    return;
  }
  c.exit_code = HoldAgent(
      c.options, [&c](State state, std::uint32_t exit_code) { c.status.Report(state, exit_code); },
      c.stop.get(), kStopLimit);
}

}  // namespace

std::optional<int> RunAsService(const HolderOptions& options) {
  Context context(options);
  g_context = &context;
  std::wstring name = platform::Widen(kServiceName);
  const SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  const bool dispatched = ::StartServiceCtrlDispatcherW(table) != 0;
  const DWORD err = dispatched ? NO_ERROR : ::GetLastError();
  if (const HANDLE service_thread = context.service_thread.load()) {
    // Only a few steps are left to it; should it hang there, the process
    // ends without waiting, rather than free what it still uses.
    if (::WaitForSingleObject(service_thread, kThreadEndLimitMs) != WAIT_OBJECT_0) {
      ::TerminateProcess(::GetCurrentProcess(), context.exit_code == 0 ? 0 : 1);
    }
    ::CloseHandle(service_thread);
  }
  g_context = nullptr;
  if (dispatched) return context.exit_code == 0 ? 0 : 1;
  if (err == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return std::nullopt;
  logging::Log("service dispatcher: " + platform::SystemErrorText(err));
  return 1;
}

}  // namespace corbastrine::service
