// A crowd of connections to a loopback port made by another local account:
// a child process that takes an unprivileged uid, keeps `count` connections
// open, each with the same unfinished request head sent and one more byte
// of it every `drip`, and opens a new connection whenever the server closes
// one. It is how an account that is not the operator holds a server's
// connections and bytes for as long as it likes.
//
// The child (crowd_process.h) makes system calls only: all it needs is
// allocated before the fork.
//
// Example:
//   if (!AccountCrowd::CanMake()) GTEST_SKIP() << AccountCrowd::kCannotMake;
//   AccountCrowd crowd(port, {.uid = 4243, .count = 44, .heads = {"GET /status HTTP/1.1\r\nX: "}});
//   ASSERT_TRUE(crowd.Holding(std::chrono::seconds(30), 12));   // 12 closes seen
//   ...                                                          // the operator's requests
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/crowd_process.h"

namespace corbastrine::test_support {

class AccountCrowd {
 public:
  struct Options {
    uid_t uid = 4243;  // no account of the databases: only a number
    int count = 0;
    // Sent whole on each new connection: connection i sends heads[i % size].
    std::vector<std::string> heads;
    std::chrono::milliseconds drip{2000};
  };

  static constexpr const char* kCannotMake =
      "needs root, to make clients of another, unprivileged account";
  static bool CanMake() { return ::geteuid() == 0; }

  // The status of one request sent whole by `uid` on a connection of its
  // own, as the status line reads; 0 when no status line came.
  static int StatusAs(uid_t uid, std::uint16_t port, const std::string& request) {
    const sockaddr_in address = Loopback(port);
    CrowdProcess child([&](int report, int) {
      int status = 0;
      char line[16] = {};
      const timeval patience{.tv_sec = 10, .tv_usec = 0};
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
          ::setresuid(uid, uid, uid) == 0 && fd >= 0 &&
          ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience) == 0 &&
          ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size()) &&
          ::recv(fd, line, 12, MSG_WAITALL) == 12) {
        // "HTTP/1.1 200"
        status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
      }
      (void)::write(report, &status, sizeof status);
      ::_exit(0);
    });
    int status = 0;
    if (child.report() < 0 || ::read(child.report(), &status, sizeof status) != sizeof status) {
      status = 0;
    }
    return status;
  }

  AccountCrowd(std::uint16_t port, Options options)
      : options_(std::move(options)),
        fds_(options_.count, -1),
        polled_(options_.count + 1),
        address_(Loopback(port)),
        child_([this](int report, int release) {
          // Reports are not waited for: the parent stops reading them.
          (void)::fcntl(report, F_SETFL, O_NONBLOCK);
          const uid_t uid = options_.uid;
          if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
              ::setresuid(uid, uid, uid) != 0) {
            ::_exit(1);
          }
          Run(report, release);
        }) {}
  AccountCrowd(const AccountCrowd&) = delete;
  AccountCrowd& operator=(const AccountCrowd&) = delete;

  // Whether, within `patience`, every connection was opened and sent its
  // head, and the server has closed `closes` of them (so that it holds all
  // it will take).
  bool Holding(std::chrono::seconds patience, int closes) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{child_.report(), POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
      int seen = 0;
      if (::read(child_.report(), &seen, sizeof seen) != sizeof seen) return false;
      if (seen >= closes) return true;
    }
  }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  // Opens a connection and sends the head; -1 when it could not.
  int Open(int i) {
    const std::string& head = options_.heads[static_cast<std::size_t>(i) % options_.heads.size()];
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval patience{.tv_sec = 1, .tv_usec = 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The child's loop: keep every connection open and dripping; after the
  // first round and after each close, tell the parent how many closes it
  // has seen; end when the parent closes the release pipe.
  [[noreturn]] void Run(int report, int release) {
    const int n = options_.count;
    for (int i = 0; i < n; ++i) fds_[i] = Open(i);
    int closes = 0;
    (void)::write(report, &closes, sizeof closes);
    const char drip = 'a';
    auto next_drip = std::chrono::steady_clock::now() + options_.drip;
    for (;;) {
      for (int i = 0; i < n; ++i) polled_[i] = {fds_[i], POLLIN, 0};
      polled_[n] = {release, POLLIN, 0};
      const auto wait = std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              next_drip - std::chrono::steady_clock::now())
                                              .count());
      // A connection that could not be opened is tried again after 10 ms.
      const bool missing = std::ranges::find(fds_, -1) != fds_.end();
      if (::poll(polled_.data(), n + 1, static_cast<int>(missing ? std::min(wait, 10L) : wait)) <
          0) {
        continue;
      }
      if (polled_[n].revents != 0) ::_exit(0);
      bool closed = false;
      for (int i = 0; i < n; ++i) {
        if (fds_[i] >= 0 && polled_[i].revents == 0) continue;
        if (fds_[i] >= 0) {
          // The server answered (a refusal) or closed: a new connection.
          ::close(fds_[i]);
          ++closes;
          closed = true;
        }
        fds_[i] = Open(i);
      }
      if (closed) (void)::write(report, &closes, sizeof closes);
      if (std::chrono::steady_clock::now() >= next_drip) {
        for (const int fd : fds_) {
          if (fd >= 0) (void)::send(fd, &drip, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        next_drip += options_.drip;
      }
    }
  }

  const Options options_;
  std::vector<int> fds_;
  std::vector<pollfd> polled_;
  const sockaddr_in address_;
  CrowdProcess child_;  // last: the child runs with the members above
};

}  // namespace corbastrine::test_support
