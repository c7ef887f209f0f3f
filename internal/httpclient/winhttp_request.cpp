#include "internal/httpclient/winhttp_request.h"

#include <algorithm>

#include "internal/base/mutex.h"

namespace corbastrine::httpclient {

// What a call waits on. WinHTTP reaches it through a heap-held shared_ptr
// set as the handle's context, which the handle-closing notice deletes: the
// state outlives both the WinHTTPRequest and every notice WinHTTP still
// sends, since that notice is the handle's last.
struct WinHTTPRequest::State {
  base::Mutex mu;
  base::CondVar changed;
  bool complete CORBASTRINE_GUARDED_BY(mu) = false;  // the call in flight has completed
  DWORD error CORBASTRINE_GUARDED_BY(mu) = 0;
  DWORD count CORBASTRINE_GUARDED_BY(mu) = 0;
  // What the TLS layer found wrong (WINHTTP_CALLBACK_STATUS_FLAG_*), told
  // before the call fails with ERROR_WINHTTP_SECURE_FAILURE.
  DWORD secure_flags CORBASTRINE_GUARDED_BY(mu) = 0;
  // Written by WinHTTP while a read is in flight, read by the caller once it
  // has completed: the completion orders the two.
  char buffer[kBufferSize];
};

void CALLBACK WinHTTPRequest::OnStatus(HINTERNET /*handle*/, DWORD_PTR context, DWORD status,
                                       LPVOID info, DWORD length) {
  // Handles without a context are the session's and connections'.
  if (context == 0) return;
  auto* holder = reinterpret_cast<std::shared_ptr<State>*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete holder;
    return;
  }
  State& state = **holder;
  {
    const base::MutexLock lock(state.mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        state.count = *static_cast<const DWORD*>(info);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        state.count = length;
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        // Not a completion: the failure that completes the call follows.
        if (info != nullptr) state.secure_flags = *static_cast<const DWORD*>(info);
        return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const DWORD error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
        state.error = error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR;
        break;
      }
      default:
        return;
    }
    state.complete = true;
  }
  state.changed.SignalAll();
}

bool WinHTTPRequest::Listen(HINTERNET session) {
  return ::WinHttpSetStatusCallback(session, &WinHTTPRequest::OnStatus,
                                    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                        WINHTTP_CALLBACK_FLAG_HANDLES |
                                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                    0) != WINHTTP_INVALID_STATUS_CALLBACK;
}

std::unique_ptr<WinHTTPRequest> WinHTTPRequest::Adopt(HINTERNET request, Clock::time_point deadline,
                                                      std::stop_token stop) {
  auto state = std::make_shared<State>();
  auto* holder = new std::shared_ptr<State>(state);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    delete holder;
    ::WinHttpCloseHandle(request);
    return nullptr;
  }
  return std::unique_ptr<WinHTTPRequest>(
      new WinHTTPRequest(request, std::move(state), context, deadline, std::move(stop)));
}

WinHTTPRequest::WinHTTPRequest(HINTERNET request, std::shared_ptr<State> state, DWORD_PTR context,
                               Clock::time_point deadline, std::stop_token stop)
    : state_(std::move(state)),
      handle_(request),
      context_(context),
      deadline_(deadline),
      stop_token_(std::move(stop)) {}

WinHTTPRequest::~WinHTTPRequest() { ::WinHttpCloseHandle(handle_); }

template <typename Start>
WinHTTPRequest::Outcome WinHTTPRequest::Await(Start start) {
  if (ended_) return Outcome{.end = *ended_};
  {
    const base::MutexLock lock(state_->mu);
    state_->complete = false;
    state_->error = 0;
    state_->count = 0;
  }
  // WinHTTP may report the completion before the call returns, on this
  // thread or another: no lock is held across it.
  if (!start()) return Outcome{.end = End::kFailed, .error = ::GetLastError()};
  const base::MutexLock lock(state_->mu);
  bool stopped = stop_token_.stop_requested();
  while (!state_->complete && !stopped && Clock::now() < deadline_) {
    (void)state_->changed.WaitUntil(state_->mu, std::min(deadline_, Clock::now() + kStopCheck));
    stopped = stop_token_.stop_requested();
  }
  if (stopped) {
    ended_ = End::kCanceled;
  } else if (!state_->complete) {
    ended_ = End::kTimedOut;
  } else {
    return Outcome{.end = state_->error == 0 ? End::kDone : End::kFailed,
                   .error = state_->error,
                   .count = state_->count,
                   .secure_flags = state_->secure_flags};
  }
  return Outcome{.end = *ended_};
}

WinHTTPRequest::Outcome WinHTTPRequest::Send(const std::wstring& headers) {
  return Await([&] {
    return ::WinHttpSendRequest(handle_, headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_NO_REQUEST_DATA, 0, 0, context_);
  });
}

WinHTTPRequest::Outcome WinHTTPRequest::ReceiveResponse() {
  return Await([&] { return ::WinHttpReceiveResponse(handle_, nullptr); });
}

WinHTTPRequest::Outcome WinHTTPRequest::QueryDataAvailable() {
  // In this mode the count arrives with the completion only.
  return Await([&] { return ::WinHttpQueryDataAvailable(handle_, nullptr); });
}

WinHTTPRequest::Outcome WinHTTPRequest::Read(DWORD size) {
  return Await([&] {
    return ::WinHttpReadData(handle_, state_->buffer, std::min(size, kBufferSize), nullptr);
  });
}

std::string_view WinHTTPRequest::Data(DWORD count) const {
  return std::string_view(state_->buffer, std::min(count, kBufferSize));
}

}  // namespace corbastrine::httpclient
