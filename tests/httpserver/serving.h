// An HTTPServer serving on a thread of its own for as long as a test holds
// it: bound to a free loopback port when made, shut down and its Serve's
// result checked when dropped.
//
// Example:
//   test_support::Serving serving({.gate = gate}, routes);
//   RawConnection c(serving.port());
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <utility>
#include <vector>

#include "internal/httpserver/http_server.h"

namespace corbastrine::test_support {

class Serving {
 public:
  Serving(httpserver::ServerOptions options, std::vector<httpserver::Route> routes)
      : server_(Loopback(std::move(options)), std::move(routes)) {
    const base::Status listening = server_.Listen();
    EXPECT_TRUE(listening.has_value()) << listening.error().message;
    served_ = std::async(std::launch::async, [this] { return server_.Serve(); });
  }
  ~Serving() {
    server_.Shutdown();
    const base::Status served = served_.get();
    EXPECT_TRUE(served.has_value()) << served.error().message;
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  std::uint16_t port() const { return server_.Port(); }

 private:
  static httpserver::ServerOptions Loopback(httpserver::ServerOptions options) {
    options.address = "127.0.0.1";
    options.port = 0;
    return options;
  }

  httpserver::HTTPServer server_;
  std::future<base::Status> served_;
};

}  // namespace corbastrine::test_support
