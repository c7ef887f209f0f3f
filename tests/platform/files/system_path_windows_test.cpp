/*
 * Checks how OnSystemDrive completes rooted paths that name no drive. One test sets %SystemDrive%
 * to D: and compares a table of paths; the other takes the variable away or spoils it and expects
 * the drive of the Windows folder. Both change the variable for the whole process, through a guard
 * object that puts the saved value back when the test ends.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "internal/platform/files/system_path.h"

namespace corbastrine::platform {
namespace {

// Sets the process's %SystemDrive% for one test, restoring it afterwards.
class SystemDriveVariable {
 public:
  SystemDriveVariable() {
    wchar_t buf[64];
    const DWORD n = ::GetEnvironmentVariableW(L"SystemDrive", buf, 64);
    // n is 0 for a variable that is not set and the needed size, 64 or more, for a value that does
    // not fit, so only 1 to 63 means buf holds it.
    if (n > 0 && n < 64) saved_ = std::wstring(buf, n);
  }
  ~SystemDriveVariable() {
    ::SetEnvironmentVariableW(L"SystemDrive", saved_ ? saved_->c_str() : nullptr);
  }
  void Set(const wchar_t* value) { ::SetEnvironmentVariableW(L"SystemDrive", value); }

 private:
  std::optional<std::wstring> saved_;
};

TEST(OnSystemDriveTest, RootedPathsWithoutDriveGoToTheSystemDrive) {
  SystemDriveVariable drive;
  drive.Set(L"D:");
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/etc/velta/corbastrine/config.json", "D:/etc/velta/corbastrine/config.json"},
      {"\\var\\log\\velta-corbastrine\\agent.log", "D:\\var\\log\\velta-corbastrine\\agent.log"},
      {"/", "D:/"},
      // Paths that name their own root, or none, are left as they are.
      {"C:/etc/velta/corbastrine/config.json", "C:/etc/velta/corbastrine/config.json"},
      {"E:relative", "E:relative"},
      {"//server/share/config.json", "//server/share/config.json"},
      {"\\\\?\\C:\\config.json", "\\\\?\\C:\\config.json"},
      {"config.json", "config.json"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OnSystemDrive(c.path), c.want) << c.path;
}

TEST(OnSystemDriveTest, WithoutAUsableVariableTheWindowsFoldersDriveServes) {
  wchar_t windows[MAX_PATH];
  const UINT n = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_GE(n, 2u);
  const std::string windows_drive = {static_cast<char>(windows[0]), ':'};

  SystemDriveVariable drive;
  // nullptr removes the variable; its cast gives the list one element type. "D" lacks the colon,
  // "D:\" has a character too many and "1:" has no letter.
  for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L"", L"D", L"D:\\", L"1:"}) {
    drive.Set(value);
    EXPECT_EQ(OnSystemDrive("/etc/velta"), windows_drive + "/etc/velta");
  }
}

}  // namespace
}  // namespace corbastrine::platform
