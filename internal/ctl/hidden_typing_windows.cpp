// Windows: the console's ENABLE_ECHO_INPUT mode, off until restored; a line
// is still read whole (ENABLE_LINE_INPUT stays).
#include <windows.h>

#include "internal/ctl/hidden_typing.h"

namespace corbastrine::ctl {

HiddenTyping::HiddenTyping() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  // GetConsoleMode fails for anything but a console: a pipe, a file.
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !::GetConsoleMode(in, &saved)) return;
  if (!::SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) return;
  restore_ = [in, saved] { ::SetConsoleMode(in, saved); };
}

}  // namespace corbastrine::ctl
