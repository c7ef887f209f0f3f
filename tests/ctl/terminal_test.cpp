// corbastrine-ctl, the program, at a terminal of its own (a pseudo-terminal
// this test holds the other side of): a token typed at its prompt is read
// and sent, and the terminal does not echo it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <string>

#include "tests/support/job_service.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::ctl {
namespace {

using test_support::JobService;
using test_support::Reply;

// What the terminal shows until `until` appears or the program ends (the
// other side gives EIO then); at most 10 s of silence is waited.
bool ReadUntil(int terminal, std::string& shown, std::string_view until) {
  for (;;) {
    if (!until.empty() && shown.find(until) != std::string::npos) return true;
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    if (::poll(&ready, 1, 10'000) <= 0) return false;
    char buffer[512];
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return until.empty();
    shown.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(CtlAtATerminalTest, ATokenTypedAtThePromptIsNotEchoed) {
  JobService agent;
  agent.RespondAlways(Reply::JSON(R"({"ok": true})"));
  const std::string url = agent.HTTPURL();
  const std::string where = "127.0.0.1:" + url.substr(url.rfind(':') + 1);
  test_support::TempDir dir;
  const std::string config = dir.File("config.json");

  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("VELTA_CORBASTRINE_CONFIG", config.c_str(), 1);
    ::execl(CORBASTRINE_CTL_BINARY, "corbastrine-ctl", "--agent", where.c_str(), "set",
            "--token-stdin", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string shown;
  const bool prompted = ReadUntil(terminal, shown, "token (not shown): ");
  EXPECT_TRUE(prompted) << shown;
  constexpr std::string_view kTyped = "typed-s3cret\n";
  EXPECT_EQ(::write(terminal, kTyped.data(), kTyped.size()), static_cast<ssize_t>(kTyped.size()));
  EXPECT_TRUE(ReadUntil(terminal, shown, ""));
  ::close(terminal);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_EQ(shown.find("typed-s3cret"), std::string::npos) << "echoed: " << shown;
  EXPECT_NE(shown.find("settings saved"), std::string::npos) << shown;
  ASSERT_TRUE(agent.WaitForRequests(1));
  EXPECT_EQ(boost::json::parse(agent.Requests().back().body).at("token"), "typed-s3cret");
}

}  // namespace
}  // namespace corbastrine::ctl
