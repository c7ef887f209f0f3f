/*
 * Runs a thread that waits on two events, one for stopping and one that Winsock signals for
 * incoming connections, and hands accepted sockets, switched back to blocking, to a callback.
 * Start creates the events and the object, then Run ties the listener to its event and launches
 * the thread. The destructor signals, joins and closes the listener. Start owns the listener from
 * the moment it is called, so its failure paths close it too.
 */
#include <windows.h>
#include <winsock2.h>

#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/native/windows_handle.h"
#include "internal/platform/native/windows_text.h"
#include "internal/platform/network/handed_accept.h"

namespace corbastrine::platform {
namespace {

std::string SocketErrorText() {
  return SystemErrorText(static_cast<unsigned long>(::WSAGetLastError()));
}

class EventAccept final : public HandedAccept {
 public:
  EventAccept(SOCKET listener, Accepted accepted, Handle ready, Handle stop)
      : listener_(listener),
        accepted_(std::move(accepted)),
        ready_(std::move(ready)),
        stop_(std::move(stop)) {}
  // The join has to come before the close, as the loop uses the listener and both events until it
  // returns. The object must not be destroyed from within the callback: the accepting thread would
  // then join itself.
  ~EventAccept() override {
    ::SetEvent(stop_.get());
    // Not joinable when Run failed before the thread began.
    if (thread_.joinable()) thread_.join();
    ::closesocket(listener_);
  }

  base::Status Run() {
    // This also makes the listener non-blocking, which lets the inner accept loop end on an empty
    // queue instead of hanging there, deaf to the stop event.
    if (::WSAEventSelect(listener_, ready_.get(), FD_ACCEPT) != 0) {
      return base::Fail("WSAEventSelect: " + SocketErrorText());
    }
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
      return base::Fail(std::string("accept thread: ") + e.what());
    }
    return base::Ok();
  }

 private:
  void Loop() {
    // Stop comes first because the wait reports the lowest signaled index, so it wins over waiting
    // connections.
    const HANDLE waits[] = {stop_.get(), ready_.get()};
    for (;;) {
      const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (woke != WAIT_OBJECT_0 + 1) return;  // stopped (or nothing left to wait on)
      WSANETWORKEVENTS events{};
      (void)::WSAEnumNetworkEvents(listener_, ready_.get(), &events);
      // Every connection waiting, until the queue is empty; a failure that
      // passes (a client that left) is skipped, as the event comes again for
      // the next.
      for (;;) {
        const SOCKET s = ::accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) break;
        // An accepted socket starts with the listener's event selection.
        u_long blocking = 0;
        if (::WSAEventSelect(s, nullptr, 0) != 0 || ::ioctlsocket(s, FIONBIO, &blocking) != 0) {
          ::closesocket(s);
          continue;
        }
        accepted_(static_cast<std::uintptr_t>(s));
      }
    }
  }

  const SOCKET listener_;
  const Accepted accepted_;
  const Handle ready_;
  const Handle stop_;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<HandedAccept>> HandedAccept::Start(std::uintptr_t listener,
                                                                Accepted accepted) {
  Handle ready(::WSACreateEvent());
  Handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready || !stop) {
    ::closesocket(static_cast<SOCKET>(listener));
    return base::Fail("accept event: " + SystemErrorText(::GetLastError()));
  }
  auto accept = std::make_unique<EventAccept>(static_cast<SOCKET>(listener), std::move(accepted),
                                              std::move(ready), std::move(stop));
  // On failure the returning function destroys the object, and its destructor closes the listener.
  if (base::Status run = accept->Run(); !run) return std::unexpected(run.error());
  return accept;
}

void ReleaseSocket(std::uintptr_t native_socket) {
  ::closesocket(static_cast<SOCKET>(native_socket));
}

}  // namespace corbastrine::platform
