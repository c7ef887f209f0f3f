// The control server as bench/run measures what telling callers apart costs:
// it serves /status and /start on 127.0.0.1:<port> until SIGTERM or SIGINT,
// built one of three ways.
//
//   connection_bench none <port>     no access control: every request served
//   connection_bench instant <port>  access control whose account lookup
//                                    answers at once (the agent's own account)
//   connection_bench lookup <port>   access control as the agent has it: the
//                                    account behind each connection that
//                                    posts /start looked up in the system's
//                                    table of connections
//
// /status never needs the lookup; a POST to /start makes one per
// connection. It prints "listening" once the port accepts.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "internal/controlapi/access/caller_gate.h"
#include "internal/httpserver/http_server.h"
#include "internal/httpserver/replies.h"
#include "internal/platform/network/peer_account.h"

namespace {

using namespace corbastrine;

std::optional<platform::PeerAccount> Instant(const platform::TCPConnection&) {
  return platform::PeerAccount{.name = "self", .own = true};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s none|instant|lookup <port>\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  httpserver::ServerOptions options{.address = "127.0.0.1",
                                    .port = static_cast<std::uint16_t>(std::atoi(argv[2]))};
  if (mode == "instant") {
    options.gate = std::make_shared<controlapi::CallerGate>(
        controlapi::AccessControl{.control_key = "", .identify = Instant});
  } else if (mode == "lookup") {
    options.gate = std::make_shared<controlapi::CallerGate>(
        controlapi::AccessControl{.control_key = "", .identify = platform::FindPeerAccount});
  } else if (mode != "none") {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }

  // About the size of the agent's /status.
  const std::string status(777, 's');
  httpserver::HTTPServer server(
      options,
      {{.path = "/status",
        .handler = httpserver::QuickHandler{[&status](const httpserver::Request&) {
          return httpserver::PlainText(200, status);
        }},
        .effect = httpserver::Effect::kReadsOnly},
       {.path = "/start", .handler = httpserver::QuickHandler{[](const httpserver::Request&) {
                            return httpserver::PlainText(200, "{\"ok\": true}");
                          }}}});

  // The signals are taken by one thread, which ends serving.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (auto listening = server.Listen(); !listening) {
    std::fprintf(stderr, "%s\n", listening.error().message.c_str());
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop, &signal);
    server.Shutdown();
  });
  (void)server.Serve();
  stopper.join();
  return 0;
}
