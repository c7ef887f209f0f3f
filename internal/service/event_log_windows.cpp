/*
 * Sends text to the Windows event log, with the Event value serving as the message identifier and
 * the text as its one insertion string.
 */
#include <windows.h>

#include <string>

#include "internal/platform/native/windows_text.h"
#include "internal/service/event_log.h"
#include "internal/service/messages.h"  // generated from messages.mc

namespace corbastrine::service {

// WriteEvent casts the enum straight to the identifier, so a renumbering on one side only must
// stop the build.
static_assert(static_cast<DWORD>(Event::kStarted) == CORBASTRINE_MSG_STARTED);
static_assert(static_cast<DWORD>(Event::kListening) == CORBASTRINE_MSG_LISTENING);
static_assert(static_cast<DWORD>(Event::kFatal) == CORBASTRINE_MSG_FATAL);

void WriteEvent(Event event, std::string_view text) {
  // Opened once and kept: the source stays registered for the process's life.
  static const HANDLE source = ::RegisterEventSourceW(nullptr, L"corbastrine");
  // A failed registration is kept as well: later calls return here without trying again.
  if (source == nullptr) return;
  const std::wstring wide = platform::Widen(text);
  const wchar_t* strings[] = {wide.c_str()};
  const WORD type = event == Event::kFatal ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
  (void)::ReportEventW(source, type, 0, static_cast<DWORD>(event), nullptr, 1, 0, strings, nullptr);
}

}  // namespace corbastrine::service
