// Windows: one WinHTTP request handle in asynchronous mode, driven as a
// sequence of calls that each wait for their completion, a deadline or a
// stop, whichever comes first. The deadline ends the wait at once and a stop
// within kStopCheck, whether or not WinHTTP ends the operation it started:
// the handle is closed, and what WinHTTP still writes (a read's buffer, its
// completion) goes to state that lives until WinHTTP reports the handle
// closed.
//
// Example:
//   WinHTTPRequest::Listen(session);  // once, on a session opened WINHTTP_FLAG_ASYNC
//   auto request = WinHTTPRequest::Adopt(raw, deadline, stop);
//   WinHTTPRequest::Outcome sent = request->Send(headers);
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace corbastrine::httpclient {

class WinHTTPRequest {
 public:
  using Clock = std::chrono::steady_clock;

  // How often a wait looks at its stop token. No std::stop_callback wakes
  // it: with MinGW-w64's libstdc++ 12, the callback's destructor can miss
  // the wake-up it waits for when the stop ran the callback on another
  // thread at that moment, and the poll would then hang for good.
  static constexpr std::chrono::milliseconds kStopCheck{50};

  enum class End { kDone, kFailed, kCanceled, kTimedOut };
  struct Outcome {
    End end = End::kDone;
    DWORD error = 0;         // the system's error code, when kFailed
    DWORD count = 0;         // bytes available or read
    DWORD secure_flags = 0;  // when kFailed: WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure
    bool done() const { return end == End::kDone; }
  };

  // Bytes one Read takes at most.
  static constexpr DWORD kBufferSize = 16 * 1024;

  // Sends every handle opened under `session` (opened with
  // WINHTTP_FLAG_ASYNC) to the completion handler these requests wait on.
  static bool Listen(HINTERNET session);

  // Takes `request`, opened under a listening session. Null when it cannot
  // be set up; the handle is closed then too.
  static std::unique_ptr<WinHTTPRequest> Adopt(HINTERNET request, Clock::time_point deadline,
                                               std::stop_token stop);

  // Closes the handle, whatever is still in flight.
  ~WinHTTPRequest();
  WinHTTPRequest(const WinHTTPRequest&) = delete;
  WinHTTPRequest& operator=(const WinHTTPRequest&) = delete;

  HINTERNET handle() const { return handle_; }

  // Each of these waits for its completion. Once one has been canceled or
  // timed out, every later one is too, without starting anything.
  Outcome Send(const std::wstring& headers);
  Outcome ReceiveResponse();
  Outcome QueryDataAvailable();              // count: bytes ready to read, 0 at the end
  Outcome Read(DWORD size);                  // count: bytes read, see Data()
  std::string_view Data(DWORD count) const;  // what the last Read got

 private:
  struct State;
  WinHTTPRequest(HINTERNET request, std::shared_ptr<State> state, DWORD_PTR context,
                 Clock::time_point deadline, std::stop_token stop);

  template <typename Start>
  Outcome Await(Start start);

  static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                DWORD length);

  std::shared_ptr<State> state_;
  HINTERNET handle_;
  DWORD_PTR context_;  // what WinHTTP hands back to OnStatus
  Clock::time_point deadline_;
  std::stop_token stop_token_;
  std::optional<End> ended_;
};

}  // namespace corbastrine::httpclient
