// Windows: the agent as the service holder's child. It serves the sockets
// the holder passed (platform::TakeServiceListeners), tells the holder once
// its port serves, and stops in order when the holder asks, or when the
// holder's process ends: nothing of the agent outlives the service.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/logging/logger.h"
#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/process/environment.h"
#include "internal/service/event_log.h"
#include "internal/service/holder_link_windows.h"
#include "internal/service/service_manager.h"

namespace corbastrine::service {
namespace {

// Within the holder's own limit, which ends the agent past it.
constexpr std::chrono::milliseconds kAgentStopLimit{1200};

}  // namespace

std::optional<int> RunHeld(Starter start) {
  const std::optional<std::string> value = platform::GetEnvironmentValue(kHolderVariable);
  if (!value) return std::nullopt;
  // Not for the processes the agent starts.
  ::SetEnvironmentVariableW(platform::Widen(kHolderVariable).c_str(), nullptr);
  const std::optional<HolderLink> link = ParseLink(*value);
  if (!link) return 1;
  for (const HANDLE h : {link->stop, link->ready, link->holder}) {
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  const platform::Handle stop(link->stop);
  const platform::Handle ready(link->ready);
  const platform::Handle holder(link->holder);
  const platform::Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return 1;

  ServiceRun run(std::move(start),
                 Hooks{
                     .report =
                         [ready = ready.get()](State state, std::uint32_t) {
                           if (state == State::kRunning) ::SetEvent(ready);
                         },
                     .event = WriteEvent,
                     .end_process = [] { ::TerminateProcess(::GetCurrentProcess(), 0); },
                 },
                 kAgentStopLimit);
  std::thread watch;
  try {
    watch = std::thread([&] {
      const HANDLE waits[] = {done.get(), stop.get(), holder.get()};
      const DWORD woke = ::WaitForMultipleObjects(3, waits, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 2) logging::Log("the service's process ended: stopping");
      if (woke == WAIT_FAILED) {
        logging::Log("service link: " + platform::SystemErrorText(::GetLastError()));
      }
      run.RequestStop();
    });
  } catch (const std::system_error&) {
    // Without the watch no stop reaches the agent in order: the holder
    // ends it past its limit, and the job when the holder ends.
  }
  const std::uint32_t exit_code = run.Run();
  ::SetEvent(done.get());
  if (watch.joinable()) watch.join();
  return exit_code == 0 ? 0 : 1;
}

}  // namespace corbastrine::service
