// Windows: HTTPS through WinHTTP, with certificates checked against the
// system's store. The Windows build has no TLS server of its own to test
// against, so scripts/test-windows runs one beside wine (nginx, two servers
// with self-signed certificates), names them in the environment, and puts
// the trusted one's certificate in the test prefix's root store for the
// run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/httpclient/http_client.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::httpclient {
namespace {

using ::testing::Each;
using ::testing::SizeIs;
using ::testing::StartsWith;

// What scripts/test-windows names: each server's URL and its access log,
// one line per request: "<connection> <status>".
struct TLSServer {
  std::string url;
  std::string access_log;
};

std::optional<TLSServer> ServerFromEnvironment(const std::string& which) {
  const std::string prefix = "CORBASTRINE_TEST_TLS_" + which + "_";
  std::optional<std::string> url = platform::GetEnvironmentValue(prefix + "URL");
  std::optional<std::string> log = platform::GetEnvironmentValue(prefix + "LOG");
  if (!url || !log) return std::nullopt;
  return TLSServer{*url, *log};
}

constexpr const char* kNoServer =
    "no TLS server named in the environment; scripts/test-windows runs one";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

HTTPRequest Poll(const TLSServer& server) {
  return HTTPRequest{
      .url = server.url + "/worker/next?nodeId=alpha&mode=cpu",
      .headers = {{"Authorization", "Bearer windows-token"}},
      .timeout = std::chrono::seconds(20),
      .body_limit = 1 << 20,
  };
}

TEST(HttpsTest, TrustsTheStoreAndKeepsOneConnectionForConsecutiveCalls) {
  const std::optional<TLSServer> server = ServerFromEnvironment("TRUSTED");
  if (!server) GTEST_SKIP() << kNoServer;
  const std::size_t earlier = Lines(ReadFile(server->access_log)).size();
  std::unique_ptr<HTTPClient> client = NewHTTPClient(TLSTrust{});
  for (int i = 0; i < 3; ++i) {
    base::Result<HTTPResponse> response = client->Get(Poll(*server), std::stop_token{});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 204);
  }
  // The server logs a request before it reads the next one on the same
  // connection, so the first two lines are there once the third call is
  // answered.
  std::vector<std::string> lines = Lines(ReadFile(server->access_log));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(earlier));
  ASSERT_GE(lines.size(), 2u);
  const std::string connection = lines[0].substr(0, lines[0].find(' '));
  EXPECT_THAT(lines, Each(StartsWith(connection + " ")));
}

// A server that closes each connection after one request: every call makes
// a new connection, whose handshake may resume the session of the one
// before (its log ends each line with "r" then, "." otherwise). The client
// counts its handshakes only where WinHTTP tells whether they resumed.
TEST(HttpsTest, EachNewConnectionWorksAndItsHandshakeIsCountedWhereWindowsTells) {
  const std::optional<TLSServer> server = ServerFromEnvironment("CLOSING");
  if (!server) GTEST_SKIP() << kNoServer;
  const std::size_t earlier = Lines(ReadFile(server->access_log)).size();
  std::unique_ptr<HTTPClient> client = NewHTTPClient(TLSTrust{});
  constexpr int kCalls = 4;
  for (int i = 0; i < kCalls; ++i) {
    base::Result<HTTPResponse> response = client->Get(Poll(*server), std::stop_token{});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 204);
  }
  // All but the last call's line are there once the last call is answered.
  std::vector<std::string> lines = Lines(ReadFile(server->access_log));
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(earlier));
  ASSERT_GE(lines.size(), kCalls - 1u);
  int resumed = 0;
  for (std::size_t i = 0; i + 1 < kCalls; ++i) {
    const std::string connection = lines[i].substr(0, lines[i].find(' '));
    if (i > 0) {
      EXPECT_NE(connection, lines[i - 1].substr(0, lines[i - 1].find(' ')));
    }
    if (lines[i].ends_with(" r")) ++resumed;
  }
  const TLSHandshakes counted = client->Handshakes();
  std::cout << "server saw " << resumed << " of the first " << kCalls - 1
            << " handshakes resumed; the client counted " << counted.full << " full and "
            << counted.resumed << " resumed\n";
  if (counted.full + counted.resumed > 0) {
    EXPECT_EQ(counted.full + counted.resumed, static_cast<std::uint64_t>(kCalls));
    EXPECT_GE(counted.resumed, static_cast<std::uint64_t>(resumed));
  }
}

TEST(HttpsTest, RefusesACertificateTheStoreDoesNotTrust) {
  const std::optional<TLSServer> server = ServerFromEnvironment("UNTRUSTED");
  if (!server) GTEST_SKIP() << kNoServer;
  const std::size_t earlier = Lines(ReadFile(server->access_log)).size();
  std::unique_ptr<HTTPClient> client = NewHTTPClient(TLSTrust{});
  base::Result<HTTPResponse> response = client->Get(Poll(*server), std::stop_token{});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, StartsWith("Get \"" + Poll(*server).url + "\": "));
  EXPECT_THAT(Lines(ReadFile(server->access_log)), SizeIs(earlier));
}

}  // namespace
}  // namespace corbastrine::httpclient
