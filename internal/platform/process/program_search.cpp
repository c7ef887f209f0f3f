// The rule for finding a program on a search path, the same on every system.
#include "internal/platform/process/program_search.h"

#include "internal/platform/process/child_process.h"

namespace corbastrine::platform {
namespace {

// The first executable `file` in `search_path`, as FindExecutable finds it
// before it looks at the current folder. `name` is what messages call it.
base::Result<std::string> SearchPath(std::string_view name, std::string_view file,
                                     std::string_view search_path, const SearchPathSyntax& syntax) {
  for (std::size_t start = 0;;) {
    const std::size_t end = search_path.find(syntax.separator, start);
    std::string_view entry =
        search_path.substr(start, end == std::string_view::npos ? end : end - start);
    if (syntax.quoted_entries && entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    // An empty entry stands for the current folder, as in the shells.
    const std::string_view dir = entry.empty() ? std::string_view(".") : entry;
    std::string candidate = PathInFolder(dir, file);
    if (IsExecutableFile(candidate)) {
      if (IsAbsolutePath(dir)) return candidate;
      // The entry stands for the current folder or one below it, which
      // anyone able to write there controls.
      return base::Fail(std::string(name) + ": found in relative PATH entry \"" +
                        std::string(entry) + "\"; not run");
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return base::Fail(std::string(name) + ": executable file not found in " +
                    std::string(syntax.shown));
}

}  // namespace

base::Result<std::string> FindExecutable(std::string_view name, std::string_view search_path) {
  const SearchPathSyntax syntax = SystemSearchPathSyntax();
  const std::string file = ProgramFileName(name);
  base::Result<std::string> found = SearchPath(name, file, search_path, syntax);
  if (!found) return found;
  // A copy in the current folder is never run: whoever can write there may
  // have put it there. Windows' own lookup would take it before the search
  // path, so when it is not the file found, which tool is meant is in doubt
  // and none runs, on every system alike.
  const std::string here = PathInFolder(".", file);
  if (IsExecutableFile(here) && !SameFile(here, *found)) {
    return base::Fail(std::string(name) + ": a copy in the current directory is not the one " +
                      *found + " found in " + std::string(syntax.shown) + "; not run");
  }
  return found;
}

}  // namespace corbastrine::platform
