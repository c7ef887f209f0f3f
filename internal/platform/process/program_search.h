// Looking a program up on a search path (PATH). The rule is written once,
// in program_search.cpp, and behind FindExecutable (child_process.h); what
// it asks of the file system and of the way a system writes paths is here,
// defined by each system's child_process_*.cpp.
#pragma once

#include <string>
#include <string_view>

namespace corbastrine::platform {

// How this system writes a search path.
struct SearchPathSyntax {
  char separator;          // between entries
  bool quoted_entries;     // an entry may be wrapped in double quotes
  std::string_view shown;  // the variable, as messages name it
};
SearchPathSyntax SystemSearchPathSyntax();

// The file that a program called `name` is on this system.
std::string ProgramFileName(std::string_view name);

// The path of `file` in the folder `dir`.
std::string PathInFolder(std::string_view dir, std::string_view file);

// Whether `path` leads to the same place whatever the current folder (and,
// on Windows, the current drive).
bool IsAbsolutePath(std::string_view path);

// Whether `path` names a file this process may run as a program.
bool IsExecutableFile(const std::string& path);

// Whether `a` and `b` name the very same file, whatever path leads there (a
// link included): the same device and inode, or volume and file index.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace corbastrine::platform
