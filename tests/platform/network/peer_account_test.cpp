#include "internal/platform/network/peer_account.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "internal/platform/network/tcp_end.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace corbastrine::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The connection as the server's end sees it.
TCPConnection Seen(const tcp::socket& accepted) {
  return {.server = ToTCPEnd(accepted.local_endpoint()),
          .client = ToTCPEnd(accepted.remote_endpoint())};
}

// A connection from this very process is its own account's, over IPv4 and
// IPv6 alike; the system's tables name this process as its client's owner.
TEST(PeerAccountTest, AConnectionFromThisProcessIsItsOwnAccount) {
  for (const char* loopback : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(loopback);
    asio::io_context ioc;
    boost::system::error_code ec;
    tcp::acceptor listener(ioc);
    const tcp::endpoint where(asio::ip::make_address(loopback), 0);
    listener.open(where.protocol(), ec);
    if (!ec) listener.bind(where, ec);
    if (ec) {
      std::cout << "no " << loopback << " here: " << ec.message() << "\n";
      continue;
    }
    listener.listen();
    tcp::socket client(ioc);
    client.connect(listener.local_endpoint());
    const tcp::socket accepted = listener.accept();

    const std::optional<PeerAccount> account = FindPeerAccount(Seen(accepted));
    if (test_support::UnderWine()) {
      // Wine's TCP tables name no owning process (every row says 0), so
      // nobody is known there and only the key lets a change in.
      EXPECT_FALSE(account.has_value());
      continue;
    }
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->own);
#ifndef _WIN32
    EXPECT_EQ(account->superuser, ::geteuid() == 0);
    EXPECT_EQ(account->name, "uid " + std::to_string(::geteuid()));
#endif
  }
}

// The server's end of a connection this process made to itself is its own
// account, before the server has accepted it as after.
TEST(PeerAccountTest, TheServerEndOfAConnectionToThisProcessIsExpected) {
  asio::io_context ioc;
  tcp::acceptor listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ioc);
  client.connect(listener.local_endpoint());
  const TCPConnection made{.server = ToTCPEnd(client.remote_endpoint()),
                           .client = ToTCPEnd(client.local_endpoint())};
  const std::optional<ServerAccount> queued = FindServerAccount(made, {});
  const tcp::socket accepted = listener.accept();
  const std::optional<ServerAccount> taken = FindServerAccount(made, {});
  if (test_support::UnderWine()) {
    // No owning process in wine's tables: nobody is known, so the command
    // line sends no secret there.
    EXPECT_FALSE(queued.has_value());
    EXPECT_FALSE(taken.has_value());
    return;
  }
  for (const std::optional<ServerAccount>& account : {queued, taken}) {
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->expected);
#ifndef _WIN32
    EXPECT_EQ(account->name.substr(0, account->name.find(' ', 4)),
              "uid " + std::to_string(::geteuid()));
#endif
  }
}

#ifndef _WIN32
// Once the client's socket is gone, nothing stands in for it: not a socket
// of the same address waiting out TIME_WAIT (which reports uid 0), nor one
// that listens on the client's old address and port.
TEST(PeerAccountTest, NoOtherSocketIsTakenForAClientThatIsGone) {
  asio::io_context ioc;
  tcp::acceptor listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  {
    tcp::socket client(ioc);
    client.connect(listener.local_endpoint());
    tcp::socket accepted = listener.accept();
    const TCPConnection seen = Seen(accepted);
    client.close();  // half-gone: no process holds it any more
    EXPECT_FALSE(FindPeerAccount(seen).has_value());
    accepted.close();
    EXPECT_FALSE(FindPeerAccount(seen).has_value());
  }
  // Bound before it connects, so that its port is its alone (a port a
  // connect picks may be shared with connections elsewhere).
  tcp::socket client(ioc);
  client.open(tcp::v4());
  client.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  client.connect(listener.local_endpoint());
  tcp::socket accepted = listener.accept();
  const TCPConnection seen = Seen(accepted);
  // Gone at once, with a reset.
  client.set_option(asio::socket_base::linger(true, 0));
  client.close();
  tcp::acceptor stand_in(ioc);
  stand_in.open(tcp::v4());
  stand_in.set_option(asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  stand_in.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), seen.client.port), ec);
  if (ec) GTEST_SKIP() << "the client's port was taken again at once: " << ec.message();
  stand_in.listen();
  EXPECT_FALSE(FindPeerAccount(seen).has_value());
}

// A client of another account is that account; one whose uid the kernel
// cannot name here (the overflow uid stands for any unmapped account) is
// unknown.
TEST(PeerAccountTest, AClientOfAnotherAccountIsThatAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make clients of other accounts";
  for (const uid_t uid : {uid_t{4242}, uid_t{65534}}) {
    SCOPED_TRACE(uid);
    asio::io_context ioc;
    tcp::acceptor listener(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = listener.local_endpoint().port();
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only system calls from here on: the test's other threads are gone.
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(2);
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
      char byte;
      (void)::read(hold[0], &byte, 1);  // until the parent has looked
      ::_exit(0);
    }
    ::close(hold[0]);
    const tcp::socket accepted = listener.accept();
    const std::optional<PeerAccount> account = FindPeerAccount(Seen(accepted));
    ::close(hold[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (uid == 65534) {
      EXPECT_FALSE(account.has_value());
      continue;
    }
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->name, "uid 4242");  // no such account in the databases
    EXPECT_FALSE(account->own);
    EXPECT_FALSE(account->superuser);
    EXPECT_FALSE(account->in_own_group);
    EXPECT_FALSE(account->elevated_administrator);
  }
}

// A process of `uid` listening on a free loopback port, which never accepts
// and holds its socket until it is ended.
class ListenerOfAccount {
 public:
  explicit ListenerOfAccount(uid_t uid) {
    int report[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only system calls from here on: the test's other threads are gone.
      ::close(report[0]);
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(2);
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof at;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        ::_exit(3);
      }
      const std::uint16_t port = ntohs(at.sin_port);
      if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(4);
      char byte;
      (void)::read(hold[0], &byte, 1);  // until the test is done with it
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    if (child_ > 0 && ::read(report[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(report[0]);
  }
  ~ListenerOfAccount() {
    ::close(hold_);
    int status = 0;
    if (child_ > 0) ::waitpid(child_, &status, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t child_ = -1;
  int hold_ = -1;
  std::uint16_t port_ = 0;
};

// Another account's listener is expected only as the owner of a file named;
// the overflow uid (any account this namespace cannot name) never is, even
// where a file's owner shows as it.
TEST(PeerAccountTest, AnotherAccountsServerIsExpectedOnlyAsTheOwnerOfAFileNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make listeners of other accounts";
  test_support::TempDir dir;
  const std::string owned = dir.File("owned");
  test_support::WriteFile(owned, "");
  struct Case {
    uid_t uid;
    std::vector<std::string> owners_of;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{4242, {}, false},
                                         {4242, {dir.File("missing"), owned}, true},
                                         {65534, {owned}, false}}) {
    SCOPED_TRACE(testing::Message() << c.uid << " expected " << c.expected);
    ASSERT_EQ(::chown(owned.c_str(), c.uid, c.uid), 0);
    const ListenerOfAccount listener(c.uid);
    ASSERT_NE(listener.port(), 0);
    asio::io_context ioc;
    tcp::socket client(ioc);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener.port()));
    const std::optional<ServerAccount> account = FindServerAccount(
        {.server = ToTCPEnd(client.remote_endpoint()), .client = ToTCPEnd(client.local_endpoint())},
        {.owners_of = c.owners_of});
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->expected, c.expected);
    EXPECT_EQ(account->name.substr(0, account->name.find(' ', 4)), "uid " + std::to_string(c.uid));
  }
}
#endif

}  // namespace
}  // namespace corbastrine::platform
