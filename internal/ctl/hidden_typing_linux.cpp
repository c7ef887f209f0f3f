// Linux: the terminal's ECHO flag, off until restored; the line is still
// read whole (canonical mode), so editing it works as usual.
#include <termios.h>
#include <unistd.h>

#include "internal/ctl/hidden_typing.h"

namespace corbastrine::ctl {

HiddenTyping::HiddenTyping() {
  termios saved{};
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return;
  restore_ = [saved] { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved); };
}

}  // namespace corbastrine::ctl
