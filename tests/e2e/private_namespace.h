// For tests that run the real programs with the agent's fixed folders and
// port: they may only do so inside in_private_namespace.sh, where those are
// the test's own.
//
// Example:
//   if (!test_support::FreshPrivateNamespace()) GTEST_SKIP() << "run through
//   in_private_namespace.sh";
#pragma once

#include <cstdlib>
#include <filesystem>

namespace corbastrine::test_support {

// Whether the test runs in the private namespaces; when it does, the agent's
// folders are emptied for it first. Elsewhere they are the machine's own and
// nothing is touched.
inline bool FreshPrivateNamespace() {
  if (std::getenv("CORBASTRINE_PRIVATE_NAMESPACE") == nullptr) return false;
  for (const char* dir : {"/etc/velta", "/var/lib/velta", "/var/log/velta-corbastrine"}) {
    std::filesystem::remove_all(dir);
  }
  return true;
}

}  // namespace corbastrine::test_support
