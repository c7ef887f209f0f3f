// Windows: standard streams that always exist and never translate line
// ends, and library calls that fail rather than end the process.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>

#include "internal/platform/native/unique_fd.h"
#include "internal/platform/process/process_setup.h"

namespace corbastrine::platform {
namespace {

// The C runtime's default for a bad argument (a write to a closed stream, a
// descriptor that is not open) ends the process; here the call returns its
// error instead, as on other systems.
void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                            uintptr_t) {}

}  // namespace

void PrepareProcess() {
  _set_invalid_parameter_handler(IgnoreInvalidParameter);
  // No "program has stopped working" or "insert a disk" box that waits for
  // someone to click it: the agent runs unattended.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
      UniqueFD null_fd(_wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY));
      if (null_fd.get() == fd) {
        (void)null_fd.release();  // opened at `fd` itself, the lowest free number: kept
      } else if (null_fd) {
        (void)_dup2(null_fd.get(), fd);
      }
    }
    // Text mode would turn each "\n" of a log entry into "\r\n" on standard
    // output and error only, so their lines would differ from the log file's.
    (void)_setmode(fd, _O_BINARY);
  }
}

}  // namespace corbastrine::platform
