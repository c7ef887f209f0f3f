// A stand-in command-line tool for the Windows tests. It does what the file
// beside it with the same name and the extension ".stub" says (see
// stub_tool.h): prints the given output, records its arguments, exits with a
// given status or never ends.
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

void WriteOut(const std::string& bytes) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(out, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                     nullptr)) {
      return;
    }
    done += n;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring recipe = OwnPath();
  recipe.replace(recipe.size() - 4, 4, L".stub");
  std::ifstream in(recipe.c_str(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();

  // Settings, one per line, up to an empty line; the rest is the output.
  int exit_code = 0;
  bool hang = false;
  std::size_t flood = 0;
  std::string record;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) break;
    const std::size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "exit") exit_code = std::stoi(value);
    if (key == "hang") hang = true;
    if (key == "flood") flood = std::stoull(value);
    if (key == "record") record = value;
  }

  if (!record.empty()) {
    std::wstring wide(record.size(), L'\0');
    wide.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, record.data(), static_cast<int>(record.size()),
                              wide.data(), static_cast<int>(wide.size()))));
    std::ofstream calls(wide.c_str(), std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) {
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
      std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
      calls << arg << "\n";
    }
  }
  WriteOut(text.substr(at));
  for (std::size_t sent = 0; sent < flood; sent += 64 * 1024) {
    WriteOut(std::string(64 * 1024, 'x'));
  }
  if (hang) ::Sleep(INFINITE);
  return exit_code;
}
