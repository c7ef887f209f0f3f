// The one process-wide logger. Every entry is one line, "YYYY/MM/DD HH:MM:SS
// message\n" in local time (no second newline when the message ends with
// one), written whole and one at a time from any thread.
//
// Until the control service takes over, entries go to standard error; then to
// standard output and the log file. Standard output never holds the agent up:
// an entry it cannot take at once (nobody reads it, a stalled journal) is
// dropped from it, and still reaches the log file (see output.h).
//
// Example:
//   logging::Log("Velta Corbastrine vNext starting");
#pragma once

#include <string_view>

namespace corbastrine::logging {

// Writes one entry.
void Log(std::string_view message);

// Writes one entry, then ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Where entries go from now on. The file descriptors stay owned by the caller
// and must stay open for the rest of the process.
void UseStandardError();
void UseStandardOutput();
void UseStandardOutputAndFile(int file_fd);

// Replaces the second destination (the log file) by `file_fd`, or drops it
// when `file_fd` is negative, and keeps the first as it is, with any entry
// it has begun. Once it returns nothing more is written to the previous
// descriptor, which the caller may then close.
void SwitchFile(int file_fd);

// Where entries go: a file descriptor per destination, in order; tests point
// the logger at pipes or files of their own with it.
void UseDescriptors(int first_fd, int second_fd = -1);

}  // namespace corbastrine::logging
