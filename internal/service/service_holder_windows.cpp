#include "internal/service/service_holder_windows.h"

#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "internal/logging/log_file.h"
#include "internal/logging/logger.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/network/handed_accept.h"
#include "internal/platform/network/held_listener.h"
#include "internal/service/event_log.h"
#include "internal/service/holder_link_windows.h"

namespace corbastrine::service {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Handle;

std::string LastErrorText() { return platform::SystemErrorText(::GetLastError()); }

// The listening sockets, closed when the holder ends.
class HeldSockets {
 public:
  HeldSockets() = default;
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;
  ~HeldSockets() {
    for (const std::uintptr_t s : sockets_) platform::ReleaseSocket(s);
  }
  void Add(std::uintptr_t s) { sockets_.push_back(s); }
  const std::vector<std::uintptr_t>& sockets() const { return sockets_; }

 private:
  std::vector<std::uintptr_t> sockets_;
};

Handle MakeKillingJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  (void)::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
  return job;
}

Handle InheritableEvent(bool manual_reset) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateEventW(&inherit, manual_reset, FALSE, nullptr));
}

// Starts this program again as the agent, suspended until it is in the job
// and has its duplicates of the sockets, inheriting `inherited` alone.
base::Result<Handle> StartAgent(const std::vector<std::uintptr_t>& sockets,
                                std::vector<HANDLE> inherited, HANDLE job) {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, program.data(), program.size());
    if (n == 0) return base::Fail("agent: cannot start: " + LastErrorText());
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);
  }
  std::wstring line = L"\"" + program + L"\"";

  // The sockets' pipe: the agent inherits the read end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  if (!::CreatePipe(&pipe_read, &pipe_write, &inherit, 0)) {
    return base::Fail("agent: cannot start: pipe: " + LastErrorText());
  }
  const Handle sockets_read(pipe_read);
  Handle sockets_write(pipe_write);
  ::SetHandleInformation(pipe_write, HANDLE_FLAG_INHERIT, 0);
  inherited.push_back(pipe_read);
  ::SetEnvironmentVariableW(platform::Widen(platform::kHeldListenersVariable).c_str(),
                            std::to_wstring(reinterpret_cast<std::uintptr_t>(pipe_read)).c_str());

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return base::Fail("agent: cannot start: " + LastErrorText());
  }
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
    const std::string reason = LastErrorText();
    ::DeleteProcThreadAttributeList(attributes);
    return base::Fail("agent: cannot start: " + reason);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &startup.StartupInfo, &info);
  const DWORD start_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) return base::Fail("agent: cannot start: " + platform::SystemErrorText(start_error));
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (job != nullptr && !::AssignProcessToJobObject(job, process.get())) {
    // Still ended on a stop; the agent watches the holder's process too.
    logging::Log("agent: not in the service's job: " + LastErrorText());
  }
  if (base::Status passed = platform::PassListeners(sockets, info.dwProcessId, pipe_write);
      !passed) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return base::Fail("agent: cannot start: " + passed.error().message);
  }
  sockets_write.reset();  // the end of the records
  ::ResumeThread(thread.get());
  logging::Log("agent started (process " + std::to_string(info.dwProcessId) + ")");
  return process;
}

DWORD Ms(std::chrono::milliseconds d) { return static_cast<DWORD>(d.count()); }

}  // namespace

std::chrono::milliseconds NextRestartPause(std::chrono::milliseconds previous,
                                           std::chrono::milliseconds ran) {
  if (previous.count() == 0 || ran >= kSteadyRun) return kFirstRestartPause;
  return std::min(previous * 2, kLastRestartPause);
}

std::uint32_t HoldAgent(const HolderOptions& options,
                        const std::function<void(State, std::uint32_t)>& report, HANDLE stop,
                        std::chrono::milliseconds stop_limit) {
  report(State::kStartPending, 0);
  logging::LogFile log_file(options.log_path);
  log_file.Open();
  WSADATA wsa{};
  if (const int err = ::WSAStartup(MAKEWORD(2, 2), &wsa); err != 0) {
    const std::string message = "WSAStartup: " + platform::SystemErrorText(err);
    logging::Log(message);
    WriteEvent(Event::kFatal, message);
    report(State::kStopped, kServeFailed);
    return kServeFailed;
  }

  std::uint32_t exit_code = 0;
  {
    HeldSockets held;
    for (std::size_t i = 0; i < options.addresses.size(); ++i) {
      base::Result<std::optional<std::uintptr_t>> socket =
          platform::HoldListener(options.addresses[i], options.port, /*where_available=*/i > 0);
      if (!socket) {
        // The port is taken: the fatal entry, then a stop with an exit code
        // that the service manager's recovery acts on.
        logging::Log(socket.error().message);
        WriteEvent(Event::kFatal, socket.error().message);
        exit_code = kServeFailed;
        break;
      }
      if (*socket) held.Add(**socket);
    }
    if (exit_code == 0) {
      const Handle job = MakeKillingJob();
      const Handle agent_stop = InheritableEvent(/*manual_reset=*/true);
      const Handle ready = InheritableEvent(/*manual_reset=*/false);
      HANDLE self = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentProcess(), ::GetCurrentProcess(), &self,
                        SYNCHRONIZE, TRUE, 0);
      const Handle holder(self);
      if (!agent_stop || !ready || !holder) {
        const std::string message = "agent: cannot start: " + LastErrorText();
        logging::Log(message);
        WriteEvent(Event::kFatal, message);
        exit_code = kServeFailed;
      } else {
        const HolderLink link{agent_stop.get(), ready.get(), holder.get()};
        ::SetEnvironmentVariableW(platform::Widen(kHolderVariable).c_str(),
                                  platform::Widen(FormatLink(link)).c_str());
        const std::vector<HANDLE> inherited{agent_stop.get(), ready.get(), holder.get()};

        bool running = false;
        std::chrono::milliseconds pause{0};
        for (;;) {
          const Clock::time_point began = Clock::now();
          base::Result<Handle> agent = StartAgent(held.sockets(), inherited, job.get());
          bool stopping = false;
          if (!agent) {
            logging::Log(agent.error().message);
          } else {
            // Until the agent ends or a stop is asked for; the first time
            // its port serves, the service runs.
            const HANDLE waits[] = {stop, agent->get(), ready.get()};
            for (;;) {
              const DWORD woke = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
              if (woke == WAIT_OBJECT_0 + 2) {
                if (!std::exchange(running, true)) report(State::kRunning, 0);
                continue;
              }
              stopping = woke != WAIT_OBJECT_0 + 1;
              break;
            }
            if (stopping) {
              report(State::kStopPending, 0);
              ::SetEvent(agent_stop.get());
              if (::WaitForSingleObject(agent->get(), Ms(stop_limit)) != WAIT_OBJECT_0) {
                ::TerminateProcess(agent->get(), 1);
                if (job) ::TerminateJobObject(job.get(), 1);
                ::WaitForSingleObject(agent->get(), INFINITE);
              }
              break;
            }
          }
          DWORD code = 0;
          if (agent) ::GetExitCodeProcess(agent->get(), &code);
          pause = NextRestartPause(
              pause, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began));
          logging::Log("agent ended (exit code " + std::to_string(code) +
                       "); the port stays held, starting it again in " +
                       std::to_string(pause.count()) + " ms");
          // Whatever the agent started is ended before the next one starts.
          if (job) ::TerminateJobObject(job.get(), 1);
          if (::WaitForSingleObject(stop, Ms(pause)) == WAIT_OBJECT_0) {
            report(State::kStopPending, 0);
            break;
          }
        }
      }
    }
  }
  ::WSACleanup();
  report(State::kStopped, exit_code);
  return exit_code;
}

}  // namespace corbastrine::service
