// Event Viewer shows an entry's text through the message file registered for
// its source, which is the program itself: each of its event identifiers must
// resolve there to the line as written.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "internal/platform/native/windows_text.h"
#include "internal/service/service_run.h"

namespace corbastrine::service {
namespace {

TEST(EventMessagesTest, EachEventResolvesToItsLine) {
  HMODULE program = ::LoadLibraryExW(platform::Widen(CORBASTRINE_BINARY).c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << platform::SystemErrorText(::GetLastError());
  for (Event event : {Event::kStarted, Event::kListening, Event::kFatal}) {
    const std::wstring line = L"Agent listening on 127.0.0.1:18181 \u00e9 100%";
    const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(line.c_str())};
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                         FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                     program, static_cast<DWORD>(event),
                                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                     reinterpret_cast<wchar_t*>(&text), 0,
                                     reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
    ASSERT_GT(n, 0u) << "event " << static_cast<int>(event) << ": "
                     << platform::SystemErrorText(::GetLastError());
    std::wstring got(text, n);
    ::LocalFree(text);
    // The message compiler ends each message with a line break.
    while (!got.empty() && (got.back() == L'\n' || got.back() == L'\r')) got.pop_back();
    EXPECT_EQ(platform::Narrow(got), platform::Narrow(line)) << "event " << static_cast<int>(event);
  }
  ::FreeLibrary(program);
}

}  // namespace
}  // namespace corbastrine::service
