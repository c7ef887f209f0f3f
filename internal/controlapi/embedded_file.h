// A file built into the program as bytes (cmake/embed_files.cmake writes the
// tables of them): the local page's HTML, script and style.
//
// Example:
//   for (const EmbeddedFile& f : PageFiles()) Serve("/ui/" + std::string(f.name), f.bytes);
#pragma once

#include <span>
#include <string_view>

namespace corbastrine::controlapi {

struct EmbeddedFile {
  std::string_view name;  // its path under the folder it came from: "app.js"
  std::string_view bytes;
};

// The files under internal/controlapi/ui/, as built.
std::span<const EmbeddedFile> PageFiles();

}  // namespace corbastrine::controlapi
