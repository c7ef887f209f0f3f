// The control server's liveness probe for the watchdog: answered while an
// I/O thread is free, unanswered while every one is held in a handler, and
// nothing unless serving.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "internal/httpserver/http_server.h"
#include "tests/support/http_call.h"
#include "tests/support/latch.h"

namespace corbastrine::httpserver {
namespace {

using Clock = std::chrono::steady_clock;

TEST(IOProbeTest, GoesUnansweredWhileEveryIOThreadIsHeld) {
  // Two requests, one per I/O thread, that hold their thread until released.
  constexpr int kIOThreads = 2;
  test_support::Latch held(kIOThreads);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<Route> routes = {
      {.path = "/ok", .handler = QuickHandler{[](const Request&) { return Response{}; }}},
      {.path = "/hold", .handler = QuickHandler{[&](const Request&) {
                          held.CountDown();
                          released.wait();
                          return Response{};
                        }}}};
  HTTPServer server({.address = "127.0.0.1", .port = 0}, routes);
  ASSERT_TRUE(server.Listen());
  EXPECT_EQ(server.ProbeIO(), std::nullopt);

  auto serving = std::async(std::launch::async, [&server] { return server.Serve(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
  ASSERT_EQ(test_support::HTTPCall("GET", url + "/ok").status, 200);
  // Until the first probe is answered: when serving began.
  const std::optional<Clock::time_point> began = server.ProbeIO();
  ASSERT_TRUE(began.has_value());
  EXPECT_LE(*began, Clock::now());

  // Answered by a free thread: a later answer shows once a request has been
  // served after it was sent.
  std::optional<Clock::time_point> answer = began;
  for (int i = 0; i < 100 && answer == began; ++i) {
    ASSERT_EQ(test_support::HTTPCall("GET", url + "/ok").status, 200);
    answer = server.ProbeIO();
  }
  ASSERT_NE(answer, began);

  std::vector<std::future<test_support::HTTPReply>> holding;
  for (int i = 0; i < kIOThreads; ++i) {
    holding.push_back(std::async(std::launch::async,
                                 [&url] { return test_support::HTTPCall("GET", url + "/hold"); }));
  }
  held.Wait();
  const Clock::time_point all_held = Clock::now();
  (void)server.ProbeIO();  // sent while every thread is held
  const std::optional<Clock::time_point> unanswered = server.ProbeIO();
  ASSERT_TRUE(unanswered.has_value());
  EXPECT_LT(*unanswered, all_held);

  release.set_value();
  for (auto& reply : holding) EXPECT_EQ(reply.get().status, 200);
  answer = unanswered;
  for (int i = 0; i < 100 && answer == unanswered; ++i) {
    ASSERT_EQ(test_support::HTTPCall("GET", url + "/ok").status, 200);
    answer = server.ProbeIO();
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_GT(*answer, all_held);

  server.Shutdown();
  EXPECT_TRUE(serving.get());
  EXPECT_EQ(server.ProbeIO(), std::nullopt);
}

}  // namespace
}  // namespace corbastrine::httpserver
