#include "internal/httpserver/loopback_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corbastrine::httpserver {
namespace {

TEST(LoopbackGuardTest, Hosts) {
  const std::pair<std::string, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:18181", true},
      {"localhost", true},
      {"LocalHost:80", true},
      {"[::1]", true},
      {"[::1]:18181", true},
      // Not loopback names, or spelled in ways a browser does not use for them.
      {"", false},
      {"evil.example", false},
      {"evil.example:18181", false},
      {"127.0.0.1.evil.example", false},
      {"localhost.", false},
      {"127.0.0.2", false},
      {"0.0.0.0", false},
      {"::1", false},
      {"[::1", false},
      {"[::2]:80", false},
      {"user@127.0.0.1", false},
      // Ports are digits and nothing else.
      {"127.0.0.1:", false},
      {"localhost:80x", false},
      {"localhost:-1", false},
      {"localhost:80:80", false},
      {"[::1]:", false},
  };
  for (const auto& [host, allowed] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(IsLoopbackHost(host), allowed);
  }
}

// Any page on this machine may read, whatever its port.
TEST(LoopbackGuardTest, Origins) {
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:18181", true},
      {"http://localhost", true},
      {"https://LOCALHOST:8443", true},
      {"http://[::1]:3000", true},
      {"chrome-extension+x.y://localhost", true},
      {"http://evil.example", false},
      {"https://evil.example:18181", false},
      {"null", false},
      {"", false},
      {"localhost", false},
      {"//localhost", false},
      {"://localhost", false},
      {"1http://localhost", false},
      {"ht tp://localhost", false},
      {"http://localhost/", false},
      {"http://localhost/path", false},
      {"http://user@localhost", false},
      {"http://localhost http://evil.example", false},
  };
  for (const auto& [origin, allowed] : cases) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(IsLoopbackOrigin(origin), allowed);
  }
}

// Only the server's own origins may change something: not a page on another
// port of this machine, nor one that names a loopback host in another way
// than browsers write it.
TEST(LoopbackGuardTest, OwnOriginsAreExactlyTheServersOwn) {
  const std::pair<std::string, bool> cases[] = {
      {"http://127.0.0.1:18181", true},
      {"http://localhost:18181", true},
      {"http://[::1]:18181", true},
      {"http://127.0.0.1:8080", false},
      {"http://[::1]:3000", false},
      {"http://localhost:181810", false},
      {"http://localhost:1818", false},
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:18181", false},
      {"http://LOCALHOST:18181", false},
      {"http://127.0.0.1:018181", false},
      {"http://127.0.0.2:18181", false},
      {"http://evil.example:18181", false},
      {"http://127.0.0.1:18181/", false},
      {"null", false},
      {"", false},
  };
  for (const auto& [origin, own] : cases) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(IsOwnOrigin(origin, 18181), own);
  }
  // Browsers leave the default port out.
  EXPECT_TRUE(IsOwnOrigin("http://localhost", 80));
  EXPECT_FALSE(IsOwnOrigin("http://localhost:80", 80));
}

TEST(LoopbackGuardTest, OwnFetchSitesAreTheSameOriginAndTheUser) {
  const std::pair<std::string, bool> cases[] = {
      {"same-origin", true},  {"none", true},          {"same-site", false}, {"cross-site", false},
      {"Same-Origin", false}, {"same-origin ", false}, {"", false},
  };
  for (const auto& [site, own] : cases) {
    SCOPED_TRACE(site);
    EXPECT_EQ(IsOwnFetchSite(site), own);
  }
}

// Header values are views into the server's buffer and may end where the
// buffer ends: the checks read nothing past a value (AddressSanitizer builds
// fail here on a read one byte beyond it).
TEST(LoopbackGuardTest, ReadsNothingBeyondTheValue) {
  for (const std::string_view text : {"LocalHost", "localhosT", "http://LocalHost"}) {
    SCOPED_TRACE(text);
    const std::vector<char> exact(text.begin(), text.end());
    const std::string_view value(exact.data(), exact.size());
    EXPECT_TRUE(IsLoopbackHost(value) || IsLoopbackOrigin(value));
  }
}

}  // namespace
}  // namespace corbastrine::httpserver
