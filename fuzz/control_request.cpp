// The control server's handling of raw bytes on a connection: request line,
// headers (Host and Origin checks, Expect, framing), bodies kept or dropped,
// the byte budget, pipelining, path cleaning and routing. Each input goes on a
// fresh connection whose sending side is then closed; whatever was sent, the
// server ends the connection and goes on answering a well-formed request.
// The input's head, when it has one, also goes to the admission decision on
// its own, which must refuse or route it consistently. Each input also
// stands for a caller: facts about the account behind the connection, drawn
// from the input's hash, which the server's account lookup answers and the
// access rule judges, with or without the control key in the head.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/check.h"
#include "internal/controlapi/access/access_rule.h"
#include "internal/controlapi/access/caller_gate.h"
#include "internal/controlapi/access/control_key.h"
#include "internal/httpserver/admission.h"
#include "internal/httpserver/clean_path.h"
#include "internal/httpserver/http_server.h"

namespace corbastrine::fuzz {
namespace {

// Small limits, so that short inputs reach the oversized header, cut body
// and spent budget paths too.
constexpr std::size_t kHeaderLimit = 1024;
constexpr std::size_t kBodyLimit = 512;
constexpr std::size_t kMemoryBudget = 256;
// How long the server may take to answer and close; far beyond what a
// loopback exchange takes.
constexpr int kReplyWaitMs = 5000;
// Replies kept from one connection at most.
constexpr std::size_t kReplyLimit = 1 << 20;
// The server's health is checked after this many inputs.
constexpr unsigned kCheckEvery = 16;
// The control key that "Authorization: Bearer <key>" must carry.
constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The caller an input stands for: none (not found), or an account with some
// of the facts that make an operator. Drawn from the input's FNV-1a hash, so
// that every mutation may change it.
std::optional<platform::PeerAccount> CallerOf(std::string_view input) {
  std::uint32_t hash = 2166136261u;
  for (const char c : input) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  if ((hash & 1) == 0) return std::nullopt;
  return platform::PeerAccount{.name = "uid " + std::to_string(hash >> 8),
                               .own = (hash & 2) != 0,
                               .superuser = (hash & 4) != 0,
                               .in_own_group = (hash & 8) != 0,
                               .elevated_administrator = (hash & 16) != 0};
}

bool IsOperator(const std::optional<platform::PeerAccount>& caller) {
  return caller && (caller->own || caller->superuser || caller->in_own_group ||
                    caller->elevated_administrator);
}

// What the server's account lookup answers for the input being exchanged:
// -1 none, else the facts' bits.
std::atomic<int> current_caller = -1;

std::optional<platform::PeerAccount> Identify(const platform::TCPConnection&) {
  const int bits = current_caller.load();
  if (bits < 0) return std::nullopt;
  return platform::PeerAccount{.name = "fuzzed",
                               .own = (bits & 1) != 0,
                               .superuser = (bits & 2) != 0,
                               .in_own_group = (bits & 4) != 0,
                               .elevated_administrator = (bits & 8) != 0};
}

httpserver::Response Echo(const httpserver::Request& r) {
  httpserver::Response reply;
  reply.SetHeader("Content-Type", "text/plain; charset=utf-8");
  reply.body = r.method + " " + r.path + "?" + r.query + "\n" + r.body;
  return reply;
}

std::vector<httpserver::Route> Routes() {
  std::vector<httpserver::Route> routes;
  for (const char* path :
       {"/status", "/config", "/start", "/stop", "/logs", "/history", "/ui", "/ui/app.js"}) {
    const std::string_view name(path);
    routes.push_back(
        {.path = path,
         .handler = name == "/config" ? httpserver::RouteHandler(httpserver::SlowHandler{Echo})
                                      : httpserver::QuickHandler{Echo},
         .keeps_body = name == "/config" || name == "/start",
         .effect = name == "/status" || name == "/logs" ? httpserver::Effect::kReadsOnly
                                                        : httpserver::Effect::kChanges});
  }
  return routes;
}

// The server and the thread that serves it, for the whole run.
class Control {
 public:
  Control()
      : server_({.port = 0,
                 .body_limit = kBodyLimit,
                 .header_limit = kHeaderLimit,
                 .memory_budget = kMemoryBudget,
                 .gate = std::make_shared<controlapi::CallerGate>(controlapi::AccessControl{
                     .control_key = std::string(kKey), .identify = Identify})},
                Routes()) {
    if (base::Status listening = server_.Listen(); !listening) {
      std::fprintf(stderr, "listen: %s\n", listening.error().message.c_str());
      std::abort();
    }
    thread_ = std::thread([this] { (void)server_.Serve(); });
  }

  ~Control() {
    server_.Shutdown();
    thread_.join();
  }

  std::uint16_t Port() const { return server_.Port(); }

 private:
  httpserver::HTTPServer server_;
  std::thread thread_;
};

int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Require(fd >= 0, "a socket can be made");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0 && errno == EINTR) {
    // libFuzzer's timer signal interrupted the wait; the connection goes on
    // being made, and its outcome is read once the socket is writable.
    pollfd ready{fd, POLLOUT, 0};
    while (::poll(&ready, 1, kReplyWaitMs) < 0 && errno == EINTR) {
    }
    int error = ETIMEDOUT;
    socklen_t length = sizeof error;
    if ((ready.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      (void)::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    errno = error;
    result = error == 0 ? 0 : -1;
  }
  if (result != 0) {
    std::perror("connect");
    Require(false, "the server accepts connections");
  }
  return fd;
}

// Sends `request`, closes the sending side and reads until the server closes.
// Sending stops early when the server has already ended the connection.
std::string Exchange(std::uint16_t port, std::string_view request) {
  const int fd = Connect(port);
  while (!request.empty()) {
    const ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);

  std::string reply;
  std::array<char, 4096> buffer;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, kReplyWaitMs);
    if (n < 0 && errno == EINTR) continue;
    Require(n > 0, "the server ends a half-closed connection");
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // closed, or reset after its reply
    reply.append(buffer.data(), static_cast<std::size_t>(got));
    Require(reply.size() <= kReplyLimit, "replies stay bounded");
  }
  // A reset rather than an orderly close, so that the server's end does not
  // wait in TIME_WAIT: a run makes far more connections than there are
  // local ports.
  const linger reset{.l_onoff = 1, .l_linger = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
  return reply;
}

// Admission of the input's head, when it has one, checked against what an
// admitted request must be.
void CheckAdmission(std::string_view input) {
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(kHeaderLimit);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (!parser.is_header_done()) return;
  static const std::vector<httpserver::Route> routes = Routes();
  const http::request_header<>& head = parser.get();
  const auto admitted = httpserver::Admit(head, routes, 18181);
  if (!admitted) {
    const httpserver::Response& refusal = admitted.error();
    Require(refusal.status == 301 || refusal.status == 400 || refusal.status == 403 ||
                refusal.status == 404,
            "a refusal is a redirect, 400, 403 or 404");
    return;
  }
  // What the control server's gate then decides of the routed request.
  const std::optional<platform::PeerAccount> caller = CallerOf(input);
  const auto [first, last] = head.equal_range(http::field::authorization);
  const bool key_sent = first != last && std::next(first) == last &&
                        controlapi::CarriesControlKey(first->value(), kKey);
  const bool changes = controlapi::ChangesNode(head.method_string(), admitted->route->effect);
  const bool allowed = controlapi::MayServe(head.method_string(), admitted->route->effect,
                                            caller ? &*caller : nullptr, key_sent);
  if (!allowed) {
    Require(!IsOperator(caller), "the operator is never refused");
    Require(changes, "only changes are refused by account");
  } else if (changes) {
    Require(key_sent || IsOperator(caller),
            "a change is admitted only for the key or the operator");
  }
  Require(admitted->route->path == admitted->request.path, "an admitted request has its route");
  Require(httpserver::CleanPath(admitted->request.path) == admitted->request.path,
          "an admitted path is clean");
  Require(head.version() < 11 || head.count(http::field::host) > 0,
          "an admitted HTTP/1.1 request has a Host");
  Require(admitted->request.body.empty(), "admission reads no body");
}

Control* control = nullptr;

}  // namespace
}  // namespace corbastrine::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static corbastrine::fuzz::Control instance;
  corbastrine::fuzz::control = &instance;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine::fuzz;
  const std::uint16_t port = control->Port();
  CheckAdmission(AsText(data, size));
  const std::optional<corbastrine::platform::PeerAccount> caller = CallerOf(AsText(data, size));
  current_caller = !caller ? -1
                           : (caller->own ? 1 : 0) | (caller->superuser ? 2 : 0) |
                                 (caller->in_own_group ? 4 : 0) |
                                 (caller->elevated_administrator ? 8 : 0);

  const std::string reply = Exchange(port, AsText(data, size));
  Require(reply.empty() || reply.starts_with("HTTP/1.1 ") || reply.starts_with("HTTP/1.0 "),
          "the server answers in HTTP/1.x or not at all");

  static unsigned inputs = 0;
  if (++inputs % kCheckEvery == 0) {
    const std::string status =
        Exchange(port, "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    Require(status.starts_with("HTTP/1.1 200 "), "the server still answers GET /status");
  }
  return 0;
}
