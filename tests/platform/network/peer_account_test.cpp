#include "internal/platform/network/peer_account.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>

#include "tests/support/under_wine.h"

namespace corbastrine::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TCPEnd End(const tcp::endpoint& endpoint) {
  TCPEnd end{.ipv6 = endpoint.address().is_v6(), .port = endpoint.port()};
  if (end.ipv6) {
    const auto bytes = endpoint.address().to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  } else {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), end.address.begin());
  }
  return end;
}

// The connection as the server's end sees it.
TCPConnection Seen(const tcp::socket& accepted) {
  return {.server = End(accepted.local_endpoint()), .client = End(accepted.remote_endpoint())};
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
#endif

}  // namespace
}  // namespace corbastrine::platform
