// corbastrine-ctl against a program of another account holding the agent's
// port, as any local account may while the agent is down: it is sent neither
// the control key nor a token, and what it answers to a read is marked.
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal/controlapi/access/control_key.h"
#include "internal/ctl/run.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::ctl {
namespace {

using test_support::TempDir;
using test_support::WriteFile;

constexpr char kKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr char kToken[] = "tok-secret";
constexpr char kBody[] = R"({"impostor": true})";

// A listener of `uid` on a free loopback port that answers every request
// with 200 and kBody, and records every byte it receives; Received() ends it
// and gives them.
class RecordingListener {
 public:
  explicit RecordingListener(uid_t uid) {
    int report[2];
    int record[2];
    int hold[2];
    if (::pipe(report) != 0 || ::pipe(record) != 0 || ::pipe(hold) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only system calls from here on: the test's other threads are gone.
      ::close(report[0]);
      ::close(record[0]);
      ::close(hold[1]);
      Serve(uid, report[1], record[1], hold[0]);
    }
    ::close(report[1]);
    ::close(record[1]);
    ::close(hold[0]);
    record_ = record[0];
    hold_ = hold[1];
    if (child_ > 0 && ::read(report[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(report[0]);
  }
  ~RecordingListener() { (void)Received(); }

  std::uint16_t port() const { return port_; }

  std::string Received() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (record_ >= 0) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(record_, buffer, sizeof buffer)) > 0;) {
        received_.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(record_);
      record_ = -1;
    }
    if (child_ > 0) {
      int status = 0;
      ::waitpid(child_, &status, 0);
      child_ = -1;
    }
    return received_;
  }

 private:
  [[noreturn]] static void Serve(uid_t uid, int report, int record, int hold) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(2);
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      ::_exit(3);
    }
    const std::uint16_t port = ntohs(at.sin_port);
    if (::write(report, &port, sizeof port) != sizeof port) ::_exit(4);
    static const char kReply[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 18\r\n"
        "Connection: close\r\n\r\n{\"impostor\": true}";
    for (;;) {
      pollfd wait[2] = {{.fd = listener, .events = POLLIN, .revents = 0},
                        {.fd = hold, .events = POLLIN, .revents = 0}};
      if (::poll(wait, 2, -1) < 0 || wait[1].revents != 0) ::_exit(0);
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) continue;
      // The head, then as much of a body as it announces, or whatever comes
      // until the client closes.
      char buffer[8192];
      std::size_t held = 0;
      std::size_t want = sizeof buffer;
      for (ssize_t got;
           held < want && (got = ::read(connection, buffer + held, sizeof buffer - held)) > 0;) {
        held += static_cast<std::size_t>(got);
        const char* end = static_cast<const char*>(::memmem(buffer, held, "\r\n\r\n", 4));
        if (end == nullptr) continue;
        std::size_t length = 0;
        const char* field = static_cast<const char*>(
            ::memmem(buffer, static_cast<std::size_t>(end - buffer), "Content-Length: ", 16));
        for (const char* d = field == nullptr ? end : field + 16; *d >= '0' && *d <= '9'; ++d) {
          length = length * 10 + static_cast<std::size_t>(*d - '0');
        }
        want = std::min(sizeof buffer, static_cast<std::size_t>(end + 4 - buffer) + length);
      }
      if (::write(record, buffer, held) != static_cast<ssize_t>(held)) ::_exit(5);
      if (held > 0) (void)::write(connection, kReply, sizeof kReply - 1);
      ::close(connection);
    }
  }

  pid_t child_ = -1;
  int record_ = -1;
  int hold_ = -1;
  std::uint16_t port_ = 0;
  std::string received_;
};

class CtlImpostorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a listener of another account";
    std::filesystem::create_directories(dir_.path() / "etc");
    WriteFile(KeyPath(), std::string(kKey) + "\n");
    ASSERT_EQ(::chmod(KeyPath().c_str(), 0600), 0);
  }

  std::string ConfigPath() const { return dir_.File("etc/config.json"); }
  std::string KeyPath() const { return controlapi::ControlKeyPath(ConfigPath()); }

  int Ctl(std::uint16_t port, std::vector<std::string> args, const std::string& input = "") {
    const RunOptions options{.agent = {.address = "127.0.0.1", .port = port},
                             .config_path = ConfigPath()};
    std::istringstream in(input);
    out_.str("");
    err_.str("");
    return ctl::Run(args, options, in, out_, err_);
  }

  TempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Nobody the agent runs as (root, the owner of its settings' folder or key,
// or this account) holds the port: a change with the key or a token sends
// nothing and exits 3, as with no agent; a read goes with a warning.
TEST_F(CtlImpostorTest, AnotherAccountsListenerGetsNoSecret) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error must hold
  };
  const std::string held = "no agent answered at 127.0.0.1:";
  const std::vector<Case> cases = {
      {{"stop"}, 3, ", an account the agent does not run as; the control key was not sent\n"},
      {{"set", "--payout-address", "stolen"}, 3, "; the control key was not sent\n"},
      {{"set", "--token-stdin"}, 3, "; neither the control key nor the token was sent\n"},
      {{"status", "--json"},
       0,
       ", an account the agent does not run as: what it says may not be the agent's\n"},
  };
  // 65534 is also what the kernel shows for any account it cannot name.
  for (const uid_t uid : {uid_t{4242}, uid_t{65534}}) {
    SCOPED_TRACE(uid);
    RecordingListener impostor(uid);
    ASSERT_NE(impostor.port(), 0);
    const std::string who = "held by uid " + std::to_string(uid);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      EXPECT_EQ(Ctl(impostor.port(), c.args, std::string(kToken) + "\n"), c.status) << err_.str();
      EXPECT_NE(err_.str().find(who), std::string::npos) << err_.str();
      EXPECT_NE(err_.str().find(c.err), std::string::npos) << err_.str();
      if (c.status == 3) {
        EXPECT_NE(err_.str().find(held), std::string::npos) << err_.str();
        EXPECT_EQ(out_.str(), "");
      }
    }
    // Without a key to send, only the token is held back.
    ASSERT_TRUE(std::filesystem::remove(KeyPath()));
    EXPECT_EQ(Ctl(impostor.port(), {"set", "--token-stdin"}, std::string(kToken) + "\n"), 3);
    EXPECT_NE(err_.str().find("; the token was not sent\n"), std::string::npos) << err_.str();
    WriteFile(KeyPath(), std::string(kKey) + "\n");
    ASSERT_EQ(::chmod(KeyPath().c_str(), 0600), 0);

    // The read alone reached it, without the key.
    const std::string received = impostor.Received();
    EXPECT_EQ(received.rfind("GET /status HTTP/1.1\r\n", 0), 0u) << received;
    EXPECT_EQ(received.find("GET", 1), std::string::npos) << received;
    EXPECT_EQ(received.find("POST"), std::string::npos) << received;
    EXPECT_EQ(received.find(kKey), std::string::npos) << received;
    EXPECT_EQ(received.find(kToken), std::string::npos) << received;
    EXPECT_EQ(received.find("uthorization"), std::string::npos) << received;
  }
}

// Following another account's listener would print whatever it makes up
// for as long as it likes: the follow ends after the first tail, marked.
TEST_F(CtlImpostorTest, FollowEndsAtAnotherAccountsListener) {
  RecordingListener impostor(4242);
  ASSERT_NE(impostor.port(), 0);
  EXPECT_EQ(Ctl(impostor.port(), {"logs", "--follow"}), 3);
  EXPECT_EQ(out_.str(), kBody);
  EXPECT_NE(err_.str().find("what it says may not be the agent's"), std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("not following what another account says"), std::string::npos)
      << err_.str();
}

// The account that owns the agent's settings folder is the agent's own (as
// packaged): it gets the key and the token.
TEST_F(CtlImpostorTest, TheOwnerOfTheSettingsFolderIsTakenForTheAgent) {
  ASSERT_EQ(::chown(dir_.File("etc").c_str(), 4242, 4242), 0);
  RecordingListener agent(4242);
  ASSERT_NE(agent.port(), 0);
  EXPECT_EQ(Ctl(agent.port(), {"set", "--token-stdin"}, std::string(kToken) + "\n"), 0)
      << err_.str();
  EXPECT_EQ(err_.str(), "");
  const std::string received = agent.Received();
  EXPECT_NE(received.find("Authorization: Bearer " + std::string(kKey)), std::string::npos)
      << received;
  EXPECT_NE(received.find(R"("token":"tok-secret")"), std::string::npos) << received;
}

}  // namespace
}  // namespace corbastrine::ctl
