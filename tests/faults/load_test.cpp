// Many local clients at once, mixing every endpoint while the runner polls:
// each gets the answer its request calls for, the configuration file still
// loads afterwards, polling carries on, and memory settles back near where it
// was before the load.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/config/config_file.h"
#include "tests/faults/fault_fixture.h"

namespace corbastrine {
namespace {

using test_support::FaultFixture;
using test_support::HTTPReply;

// Resident memory of this process, in KiB; 0 when it cannot be read.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

struct Request {
  std::string method;
  std::string target;
  std::string body;
  int status;  // the answer it calls for
};

class LoadTest : public FaultFixture {
 protected:
  // Each client sends `rounds` times the whole mix, starting at a different
  // place in it; returns what went wrong, one line per failed request.
  std::vector<std::string> RunClients(int clients, int rounds) {
    std::vector<std::vector<std::string>> failures(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([this, c, rounds, &failures] {
        const std::vector<Request> mix = {
            {"GET", "/status", "", 200},
            {"POST", "/config", R"({"node_id":"client-)" + std::to_string(c) + R"("})", 200},
            {"POST", "/start", "", 200},
            {"GET", "/logs", "", 200},
            {"GET", "/history", "", 200},
            {"GET", "/ui", "", 200},
            {"POST", "/stop", "", 200},
            {"GET", "/stop", "", 405},
            {"POST", "/config", "[1,2", 400},
        };
        const std::size_t n = mix.size() * static_cast<std::size_t>(rounds);
        for (std::size_t i = 0; i < n; ++i) {
          const Request& r = mix[(i + static_cast<std::size_t>(c)) % mix.size()];
          const HTTPReply reply = Call(r.method, r.target, r.body);
          if (reply.status != r.status) {
            failures[static_cast<std::size_t>(c)].push_back(r.method + " " + r.target + ": " +
                                                            std::to_string(reply.status) + " " +
                                                            reply.error);
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::vector<std::string> all;
    for (const auto& f : failures) all.insert(all.end(), f.begin(), f.end());
    return all;
  }
};

TEST_F(LoadTest, ManyClientsMixingEveryEndpointAllGetTheirAnswer) {
  StartPolling(service_.HTTPURL(), {.period = std::chrono::milliseconds(20)});
  ASSERT_TRUE(exchanges_.WaitFor(1));

  // A first, short round brings the pools, caches and allocator to their
  // working size; what follows must not keep growing from there.
  constexpr int kClients = 16;
  EXPECT_EQ(RunClients(kClients, 1), std::vector<std::string>{});
  const long idle_kib = ResidentKiB();

  const std::vector<std::string> failures = RunClients(kClients, 8);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();

  const auto saved = config::Load(cfg_path_);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(saved->NodeID.starts_with("client-")) << saved->NodeID;
  EXPECT_EQ(Status()["node_id"], boost::json::value(saved->NodeID));

  // Polling carries on once started again.
  EXPECT_EQ(Call("POST", "/start").status, 200);
  ASSERT_TRUE(exchanges_.WaitForMore(2));
  EXPECT_TRUE(state_.Online);
  EXPECT_EQ(*state_.LastErr.Load(), "");

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers hold freed memory back on purpose.
#else
  const long after_kib = ResidentKiB();
  EXPECT_LT(after_kib - idle_kib, 32 * 1024)
      << idle_kib << " KiB before, " << after_kib << " after";
#endif
  (void)idle_kib;
}

}  // namespace
}  // namespace corbastrine
