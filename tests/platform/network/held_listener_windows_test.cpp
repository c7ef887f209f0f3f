/*
 * Exercises a listening socket that one process holds and others accept on, with this one process
 * playing both holder and agent. HoldListener binds the port, PassListeners writes duplicates of
 * the socket into a pipe, an environment variable names the pipe's read end, and
 * TakeServiceListeners turns that back into sockets, on which HandedAccept then accepts. The tests
 * bind to port 0 and ask for the port they got, so they need no fixed one. The variable is shared
 * by the whole process, so each passing must be followed by its taking before the next.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/network/handed_accept.h"
#include "internal/platform/network/held_listener.h"
#include "internal/platform/network/listen_socket.h"
#include "internal/platform/process/environment.h"

namespace corbastrine::platform {
namespace {

class HeldListenerTest : public ::testing::Test {
 protected:
  // Winsock must be started before the first socket call and stay up until a test has released its
  // last socket, so it is started and ended around each test.
  void SetUp() override { ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
  void TearDown() override { ::WSACleanup(); }

  // Gives the port in host order, which is how a test learns what the system chose for port 0. It
  // reads an IPv4 address only.
  static std::uint16_t PortOf(std::uintptr_t s) {
    sockaddr_in bound{};
    int length = sizeof bound;
    EXPECT_EQ(::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&bound), &length),
              0);
    return ::ntohs(bound.sin_port);
  }

  WSADATA wsa_{};
};

TEST_F(HeldListenerTest, HeldSocketIsExclusiveAndKnownByItsAddress) {
  auto held = HoldListener("127.0.0.1", 0, /*where_available=*/false);
  ASSERT_TRUE(held) << held.error().message;
  // The result has two layers, an error or an optional socket; **held may be read only once both
  // are known to be filled.
  ASSERT_TRUE(held->has_value());
  const std::uintptr_t s = **held;
  const std::uint16_t port = PortOf(s);
  EXPECT_TRUE(CheckListener(s, "127.0.0.1", port));
  // The address must match in full: neither the next port nor the same port on the IPv6 loopback
  // will do.
  EXPECT_FALSE(CheckListener(s, "127.0.0.1", static_cast<std::uint16_t>(port + 1)));
  EXPECT_FALSE(CheckListener(s, "::1", port));

  // Another socket cannot take the port, on the same address or the
  // wildcard.
  auto again = HoldListener("127.0.0.1", port, /*where_available=*/true);
  // where_available does not excuse a port that is already in use.
  ASSERT_FALSE(again);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // system's own wording after "bind: " open.
  EXPECT_EQ(
      again.error().message.rfind("listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: ", 0),
      0u)
      << again.error().message;
  EXPECT_FALSE(HoldListener("0.0.0.0", port, /*where_available=*/false));
  ReleaseSocket(s);
}

TEST_F(HeldListenerTest, NotListeningIsNotAListener) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  // The socket is bound to the very address asked about, so the missing listen() is all that can
  // make the check fail.
  EXPECT_FALSE(CheckListener(s, "127.0.0.1", PortOf(s)));
  ::closesocket(s);
}

// The read end of a pipe that holds duplicates of `sockets`, named in the
// environment as the service names it for the agent.
void PassThroughPipe(const std::vector<std::uintptr_t>& sockets, const std::string& junk = "") {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
  // This process is its own target, so the duplicates are made here. Nothing reads the pipe yet,
  // so all that is written must fit in its buffer.
  ASSERT_TRUE(PassListeners(sockets, ::GetCurrentProcessId(), write));
  DWORD written = 0;
  if (!junk.empty()) ::WriteFile(write, junk.data(), junk.size(), &written, nullptr);
  ::CloseHandle(write);
  // The variable carries the handle's value as a decimal number, which has a meaning only inside
  // this process.
  const std::string name = kHeldListenersVariable;
  ASSERT_TRUE(::SetEnvironmentVariableA(
      name.c_str(), std::to_string(reinterpret_cast<std::uintptr_t>(read)).c_str()));
}

TEST_F(HeldListenerTest, PassedThroughThePipeOnceAsListenersOnTheirAddresses) {
  auto held = HoldListener("127.0.0.1", 0, /*where_available=*/false);
  ASSERT_TRUE(held && held->has_value());
  const std::uint16_t port = PortOf(**held);
  PassThroughPipe({**held});

  auto taken = TakeServiceListeners(2);
  ASSERT_TRUE(taken) << taken.error().message;
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_TRUE(CheckListener(taken->front(), "127.0.0.1", port));
  EXPECT_FALSE(GetEnvironmentValue(kHeldListenersVariable));
  // Starts with the flag set, so that only a call that really clears it lets the test pass.
  DWORD flags = HANDLE_FLAG_INHERIT;
  ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(taken->front()), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
  // The holder's socket still holds the port once the agent's is closed.
  ReleaseSocket(taken->front());
  EXPECT_FALSE(HoldListener("127.0.0.1", port, /*where_available=*/false));
  // With the variable gone there is nothing to take, which is an empty success and not an error.
  auto later = TakeServiceListeners(2);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->empty());
  ReleaseSocket(**held);
}

TEST_F(HeldListenerTest, TooManyOrCutShortFail) {
  auto held = HoldListener("127.0.0.1", 0, /*where_available=*/false);
  ASSERT_TRUE(held && held->has_value());
  // Three sockets are one more than the limit of two given below.
  PassThroughPipe({**held, **held, **held});
  EXPECT_FALSE(TakeServiceListeners(2));
  // The five extra bytes follow one complete entry and are cut short as a second one.
  PassThroughPipe({**held}, "short");
  EXPECT_FALSE(TakeServiceListeners(2));
  const std::string name = kHeldListenersVariable;
  for (const char* value : {"12,x", "0", "7,"}) {
    ASSERT_TRUE(::SetEnvironmentVariableA(name.c_str(), value));
    EXPECT_FALSE(TakeServiceListeners(2)) << value;
    // The variable is removed even when its value is refused.
    EXPECT_FALSE(GetEnvironmentValue(kHeldListenersVariable)) << value;
  }
  ReleaseSocket(**held);
}

// Each agent the holder runs accepts on its own duplicate of the one held
// socket: a second one after the first has gone, as after a crash.
TEST_F(HeldListenerTest, EachDuplicateAcceptsInTurnApart) {
  auto held = HoldListener("127.0.0.1", 0, /*where_available=*/false);
  ASSERT_TRUE(held && held->has_value());
  const std::uint16_t port = PortOf(**held);
  for (int agent = 0; agent < 2; ++agent) {
    PassThroughPipe({**held});
    auto taken = TakeServiceListeners(1);
    ASSERT_TRUE(taken && taken->size() == 1u);
    const HANDLE got = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The handler runs while this thread waits, so it stores the socket first and signals after;
    // once the wait returns, the value is there.
    std::atomic<std::uintptr_t> accepted{0};
    auto accepting = HandedAccept::Start(taken->front(), [&](std::uintptr_t s) {
      accepted = s;
      ::SetEvent(got);
    });
    ASSERT_TRUE(accepting) << accepting.error().message;

    const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = ::htons(port);
    to.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(client, "hi", 2, 0), 2);
    ASSERT_EQ(::WaitForSingleObject(got, 10000), WAIT_OBJECT_0) << "agent " << agent;
    // A plain blocking socket, as any accepted one.
    char bytes[2] = {};
    // MSG_WAITALL makes one call wait for both bytes, even if they arrive apart.
    EXPECT_EQ(::recv(static_cast<SOCKET>(accepted.load()), bytes, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(bytes, 2), "hi");
    ReleaseSocket(accepted);
    ::closesocket(client);
    accepting->reset();  // the agent goes: its thread ends, its duplicate closes
    ::CloseHandle(got);
  }
  // Held through both rounds: the second connect succeeds only because closing the first agent's
  // duplicate left this socket listening.
  ReleaseSocket(**held);
}

}  // namespace
}  // namespace corbastrine::platform
