// The job service's reply as raw bytes on the wire: status line, headers,
// body framing (length, chunked, until close), gzip and redirects go through
// the real HTTP client, and a success body through the job decoder.
//
// A server on a loopback port answers every connection of one input with the
// input's bytes and then ends its side. It is also the proxy of every
// request, so that a redirect to any host, http or https, lands on it too and
// nothing leaves the machine.
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/check.h"
#include "internal/httpclient/http_client.h"
#include "internal/worker/next_job.h"

namespace corbastrine::fuzz {
namespace {

constexpr std::size_t kBodyLimit = 1 << 20;
// Well past a loopback exchange; reached only when the client waits for
// bytes that never come.
constexpr std::chrono::milliseconds kClientTimeout{2000};
// The request's header block is read up to here; the client's is far smaller.
constexpr std::size_t kRequestLimit = 64 * 1024;
// Starts with a letter that is not a hex digit, so that no percent-escape
// the client writes into a URL can end in its first letters.
constexpr std::string_view kToken = "q-fuzz-token";

char FoldASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsFolded(std::string_view text, std::string_view word) {
  const auto same = [](char a, char b) { return FoldASCII(a) == FoldASCII(b); };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), same) != text.end();
}

std::string PercentDecoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = FoldASCII(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Whether a reply spells `word` itself, so that an error naming a URL it
// chose may show it: as it stands, percent-encoded, or in other letter case.
bool Spells(std::string_view reply, std::string_view word) {
  return ContainsFolded(reply, word) || ContainsFolded(PercentDecoded(reply), word);
}

void Fatal(const char* what) {
  std::perror(what);
  std::abort();
}

// Closes with a reset, so that neither end keeps the connection in TIME_WAIT:
// a run makes far more connections than there are local ports.
void CloseAtOnce(int fd) {
  const linger reset{.l_onoff = 1, .l_linger = 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

// Serves one input at a time on a thread of its own that lives for the whole
// run: Start with the reply bytes, Finish once the client is done.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) Fatal("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Fatal("bind");
    }
    if (::listen(listener_, 64) != 0) Fatal("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      Fatal("getsockname");
    }
    port_ = ntohs(address.sin_port);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) Fatal("eventfd");
    thread_ = std::thread([this] { Loop(); });
  }

  ~ReplyServer() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    ::close(stop_);
    ::close(listener_);
  }

  std::uint16_t Port() const { return port_; }

  void Start(std::string_view reply) {
    {
      std::lock_guard lock(mu_);
      reply_ = reply;
      serving_ = true;
    }
    changed_.notify_all();
  }

  // Ends the input's connections once the server has stopped serving it.
  void Finish() {
    const std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) != sizeof one) Fatal("eventfd write");
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !serving_; });
    std::uint64_t count = 0;
    if (::read(stop_, &count, sizeof count) != sizeof count) Fatal("eventfd read");
    for (int fd : answered_) CloseAtOnce(fd);
    answered_.clear();
  }

 private:
  // Waits until `fd` is ready for `events` or Finish is called; false then.
  bool Wait(int fd, short events) {
    std::array<pollfd, 2> fds = {pollfd{fd, events, 0}, pollfd{stop_, POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fatal("poll");
      return fds[1].revents == 0;
    }
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || serving_; });
      if (quit_) return;
      const std::string_view reply = reply_;
      lock.unlock();
      Run(reply);
      lock.lock();
      serving_ = false;
      changed_.notify_all();
    }
  }

  void Run(std::string_view reply) {
    while (Wait(listener_, POLLIN)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) continue;  // the client gave up before it was accepted
      // Kept open until Finish: a closed socket with unread request bytes
      // would reset the connection and could cost the client our reply.
      answered_.push_back(connection);
      if (!ReadRequest(connection)) continue;
      if (!Send(connection, reply)) continue;
      ::shutdown(connection, SHUT_WR);
    }
  }

  bool ReadRequest(int connection) {
    std::string request;
    std::array<char, 4096> buffer;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kRequestLimit) {
      if (!Wait(connection, POLLIN)) return false;
      const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      request.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return true;
  }

  bool Send(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      if (!Wait(connection, POLLOUT)) return false;
      const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  int stop_ = -1;  // readable from Finish until the input's end
  std::mutex mu_;
  std::condition_variable changed_;
  bool quit_ = false;
  bool serving_ = false;
  std::string_view reply_;
  std::vector<int> answered_;  // the server's while serving, then Finish's
  std::thread thread_;
};

ReplyServer* server = nullptr;

}  // namespace
}  // namespace corbastrine::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace corbastrine::fuzz;
  static ReplyServer instance;
  server = &instance;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(instance.Port());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corbastrine;
  using fuzz::Require;

  fuzz::server->Start(fuzz::AsText(data, size));
  // A fresh client for each input, so that no connection outlives it.
  std::unique_ptr<httpclient::HTTPClient> client =
      httpclient::NewHTTPClient(httpclient::TLSTrust{});
  const httpclient::HTTPRequest request{
      .url = "http://jobs.test/worker/next?nodeId=fuzz&mode=cpu",
      .headers = {{"Authorization", "Bearer " + std::string(fuzz::kToken)},
                  {"Accept", "application/json"}},
      .timeout = fuzz::kClientTimeout,
      .body_limit = fuzz::kBodyLimit,
  };
  const base::Result<httpclient::HTTPResponse> response = client->Get(request, std::stop_token{});
  client.reset();
  fuzz::server->Finish();

  if (!response) {
    // Errors name the URL, which a reply may have chosen; the token itself
    // must come from nowhere else.
    const std::string& message = response.error().message;
    if (!fuzz::Spells(fuzz::AsText(data, size), fuzz::kToken) &&
        fuzz::ContainsFolded(message, fuzz::kToken)) {
      std::fprintf(stderr, "error: %s\n", message.c_str());
      Require(false, "an error never shows the token");
    }
    return 0;
  }
  Require(response->status >= 200 && response->status <= 999, "a response has a final status");
  Require(response->body.size() <= fuzz::kBodyLimit, "the body stops at its limit");
  if (response->status >= 200 && response->status <= 299) {
    (void)worker::DecodeNextJob(response->body);
  }
  return 0;
}
