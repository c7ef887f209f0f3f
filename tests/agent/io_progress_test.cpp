// The control server's sign of life for the watchdog: none unless serving,
// and held back by an I/O thread that does not come back from a handler.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "internal/agent/http_server.h"
#include "tests/support/http_call.h"

namespace corbastrine::agent {
namespace {

using Clock = std::chrono::steady_clock;

TEST(IoProgressTest, AHandlerThatRunsLongHoldsTheProgressAtItsStart) {
  HttpServer* server = nullptr;
  std::promise<Clock::time_point> began;
  std::promise<std::optional<Clock::time_point>> seen_at_end;
  std::vector<Route> routes = {{"/ok", [](const Request&) { return Response{}; }},
                               // Stands for a handler that hangs: it keeps its I/O thread for three
                               // seconds, while the other thread marks at least twice.
                               {"/long", [&](const Request&) {
                                  began.set_value(Clock::now());
                                  std::this_thread::sleep_for(std::chrono::seconds(3));
                                  seen_at_end.set_value(server->IoProgress());
                                  return Response{};
                                }}};
  HttpServer s({.address = "127.0.0.1", .port = 0}, routes);
  server = &s;
  ASSERT_TRUE(s.Listen());
  EXPECT_EQ(s.IoProgress(), std::nullopt);

  auto serving = std::async(std::launch::async, [&s] { return s.Serve(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(s.Port());
  ASSERT_EQ(testing::HttpCall("GET", url + "/ok").status, 200);
  EXPECT_NE(s.IoProgress(), std::nullopt);

  ASSERT_EQ(testing::HttpCall("GET", url + "/long").status, 200);
  const Clock::time_point start = began.get_future().get();
  const std::optional<Clock::time_point> seen = seen_at_end.get_future().get();
  ASSERT_TRUE(seen.has_value());
  EXPECT_LE(*seen, start);

  s.Shutdown();
  EXPECT_FALSE(serving.get());
  EXPECT_EQ(s.IoProgress(), std::nullopt);
}

}  // namespace
}  // namespace corbastrine::agent
