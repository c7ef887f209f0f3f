// What the process arranges before anything else runs.
#pragma once

namespace corbastrine::platform {

// Reopens standard input, output or error on the null device when they are
// closed, so that no file or socket the program opens later lands on them,
// and makes a closed or broken standard output an ordinary write error
// rather than a signal that ends the process. Holds hangups back for a
// HangupWatch (hangup_watch.h): call it before any thread starts. Raises the
// limit on open descriptors as far as the process may (see limits.h), so
// that the control server can keep many connections and still open files,
// and has large blocks of memory given back to the system as soon as they
// are freed.
void PrepareProcess();

}  // namespace corbastrine::platform
