/*
 * Gives a test a uniquely named directory under the system's temporary one and clears the tree
 * away afterwards, with helpers that move whole files as raw bytes. Trouble in creating or writing
 * fails the test, while the cleanup keeps its errors in an error code, since a destructor must not
 * throw.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>

namespace corbastrine::test_support {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made with a call that fails when it exists.
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("corbastrine-test-" + std::to_string(random()));
    std::error_code ec;
    // False both for a name already taken and for an error; either way the next random name is
    // tried.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = std::move(candidate);
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary directory in " << base;
#else
  std::string pattern =
      (std::filesystem::temp_directory_path() / "corbastrine-test-XXXXXX").string();
  // Replaces the six X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable again first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so permission added here comes in
    // time for the descent.
    if (it->is_directory(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The walk yields only what lies below path_, so the top folder needs its own call.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const { return (path_ / name).string(); }

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // ASSERT_TRUE leaves only this function; the calling test carries on.
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

}  // namespace corbastrine::test_support
