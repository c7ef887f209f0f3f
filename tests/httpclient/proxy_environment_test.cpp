#include "internal/httpclient/proxy_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace corbastrine::httpclient {
namespace {

using Variables = std::map<std::string, std::string>;

std::optional<std::string> Proxy(const Variables& variables, bool secure, std::string_view host) {
  return EnvironmentProxy(secure, host, [&](const std::string& name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

TEST(EnvironmentProxyTest, SchemeVariableFirstThenAllProxy) {
  struct Case {
    const char* name;
    Variables variables;
    bool secure;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"https_proxy over the rest",
       {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:1"}, {"all_proxy", "c:1"}},
       true,
       "a:1"},
      {"HTTPS_PROXY when https_proxy is empty",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "b:1"}, {"all_proxy", "c:1"}},
       true,
       "b:1"},
      {"all_proxy over ALL_PROXY", {{"all_proxy", "c:1"}, {"ALL_PROXY", "d:1"}}, true, "c:1"},
      {"ALL_PROXY last", {{"ALL_PROXY", "d:1"}}, false, "d:1"},
      {"http_proxy for http", {{"http_proxy", "a:1"}, {"all_proxy", "c:1"}}, false, "a:1"},
      {"https_proxy not for http", {{"https_proxy", "a:1"}}, false, std::nullopt},
      {"HTTP_PROXY never read", {{"HTTP_PROXY", "a:1"}}, false, std::nullopt},
      {"HTTP_PROXY passed over for all_proxy",
       {{"HTTP_PROXY", "a:1"}, {"all_proxy", "c:1"}},
       false,
       "c:1"},
      {"scheme and trailing slashes dropped",
       {{"all_proxy", "http://proxy.lan:3128//"}},
       true,
       "proxy.lan:3128"},
      {"nothing set", {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Proxy(c.variables, c.secure, "jobs.example"), c.want);
  }
}

TEST(EnvironmentProxyTest, NoProxyExemptsHostsAndTheirSubdomains) {
  struct Case {
    Variables no_proxy;
    const char* host;
    bool exempt;
  };
  const Case cases[] = {
      {{{"no_proxy", "other.example, jobs.example"}}, "jobs.example", true},
      {{{"no_proxy", "jobs.example"}}, "api.JOBS.example", true},
      {{{"no_proxy", ".example"}}, "jobs.example", true},
      {{{"no_proxy", "jobs.example"}}, "notjobs.example", false},
      {{{"no_proxy", "127.0.0.1"}}, "127.0.0.1", true},
      {{{"no_proxy", "other.example,*"}}, "jobs.example", true},
      {{{"NO_PROXY", "jobs.example"}}, "jobs.example", true},
      {{{"no_proxy", "other.example"}, {"NO_PROXY", "jobs.example"}}, "jobs.example", false},
      {{{"no_proxy", ""}, {"NO_PROXY", "jobs.example"}}, "jobs.example", true},
  };
  for (const Case& c : cases) {
    Variables variables = c.no_proxy;
    variables["all_proxy"] = "proxy.lan:3128";
    SCOPED_TRACE(std::string(c.host) + " with " + c.no_proxy.begin()->first + "=" +
                 c.no_proxy.begin()->second);
    const std::optional<std::string> want =
        c.exempt ? std::nullopt : std::optional<std::string>("proxy.lan:3128");
    EXPECT_EQ(Proxy(variables, true, c.host), want);
  }
}

}  // namespace
}  // namespace corbastrine::httpclient
