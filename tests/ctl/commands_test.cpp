// The commands against a stand-in for the agent on a free loopback port:
// the request each sends, the exit status each reply gives, and that a usage
// error sends nothing.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>

#include "internal/platform/files/owner_only_windows.h"
#include "internal/platform/native/windows_text.h"
#else
#include <sys/stat.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/stoppable_wait.h"
#include "internal/ctl/run.h"
#include "internal/operatorhint/operator_hint.h"
#include "tests/support/job_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace corbastrine::ctl {
namespace {

namespace json = boost::json;
using test_support::JobService;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TempDir;
using test_support::WriteFile;

constexpr char kKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::uint16_t PortOf(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// A loopback port nobody listens on: bound for a moment, then let go.
std::uint16_t FreePort() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

#ifdef _WIN32
// Gives `path` the access list a secret file gets (its owner,
// Administrators and SYSTEM) and, for a mode that lets others read, read
// access for Everyone besides.
void SetAccess(const std::string& path, int mode) {
  platform::OwnerOnlySecurity owner_only;
  ASSERT_TRUE(owner_only.ok());
  PACL acl = const_cast<PACL>(owner_only.dacl());
  PACL widened = nullptr;
  if ((mode & 044) != 0) {
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = GENERIC_READ;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    ASSERT_EQ(::SetEntriesInAclW(1, &everyone, acl, &widened), ERROR_SUCCESS);
    acl = widened;
  }
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(platform::Widen(path).c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
  if (widened != nullptr) ::LocalFree(widened);
  ASSERT_EQ(set, ERROR_SUCCESS);
}
#endif

class CtlTest : public ::testing::Test {
 protected:
  int Ctl(std::vector<std::string> args, const std::string& input = "") {
    return CtlAt(PortOf(agent_.HTTPURL()), std::move(args), input);
  }

  int CtlAt(std::uint16_t port, std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    return CtlReading(port, std::move(args), in);
  }

  int CtlReading(std::uint16_t port, std::vector<std::string> args, std::istream& in) {
    const RunOptions options{.agent = {.address = "127.0.0.1", .port = port},
                             .config_path = dir_.File("config.json"),
                             .follow_interval = std::chrono::milliseconds(10),
                             .stop = &stop_};
    out_.str("");
    err_.str("");
    return ctl::Run(args, options, in, out_, err_);
  }

  // A file holding `text`, readable by its owner alone (or with `mode`).
  std::string SecretFile(const std::string& name, const std::string& text, int mode = 0600) {
    const std::string path = dir_.File(name);
    WriteFile(path, text);
#ifdef _WIN32
    SetAccess(path, mode);
#else
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
#endif
    return path;
  }

  std::string KeyPath() const { return dir_.File("control.key"); }

  TempDir dir_;
  JobService agent_;  // stands in for the agent
  base::StopFlag stop_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CtlTest, EachCommandSendsOneRequestAndChangesCarryTheKeyWhenItCanBeRead) {
  SecretFile("control.key", std::string(kKey) + "\n", 0640);
  const std::string token_file = SecretFile("node.token", "tok-file\nsecond line\n");
  agent_.RespondAlways(Reply::JSON(R"({"ok": true})"));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string method;
    std::string target;
    std::string body;  // JSON, compared as a value; empty for none
  };
  std::vector<Case> cases = {
      {{"start"}, "", "POST", "/start", ""},
      {{"stop"}, "", "POST", "/stop", ""},
      {{"set", "--cpu-cap", "0.75"}, "", "POST", "/config", R"({"cpu_cap": 0.75})"},
      {{"set", "--node-id", " rig-7 ", "--payout-address", "addr", "--gpu", "on", "--base-url",
        "https://jobs.example.net", "--token-stdin"},
       "tok-stdin\r\nnot this\n",
       "POST",
       "/config",
       R"({"node_id": " rig-7 ", "payout_address": "addr", "gpu_enabled": true,
           "api_base_url": "https://jobs.example.net", "token": "tok-stdin"})"},
      // A base URL with a password comes through standard input, kept off
      // the process list.
      {{"set", "--base-url-stdin"},
       "https://u:pw@jobs.example.net\n",
       "POST",
       "/config",
       R"({"api_base_url": "https://u:pw@jobs.example.net"})"},
      // The token trimmed as the agent and the installer trim it.
      {{"set", "--token-stdin"}, "\t tok-2 \n", "POST", "/config", R"({"token": "tok-2"})"},
  };
  // Wine keeps no access list it is given on a file: it shows one made from
  // the file's Unix mode, which lets everyone read a file a test makes.
  if (!test_support::UnderWine()) {
    cases.push_back({{"set", "--gpu", "off", "--token-file", token_file},
                     "",
                     "POST",
                     "/config",
                     R"({"gpu_enabled": false, "token": "tok-file"})"});
  }
  // Wine's TCP tables name no owning process, so nobody is known to hold
  // the port there, and nothing that carries the key goes.
  const bool unknown = test_support::UnderWine();
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    if (unknown) {
      EXPECT_EQ(Ctl(c.args, c.input), 3);
      EXPECT_NE(err_.str().find("the system does not tell which account holds the port; "),
                std::string::npos)
          << err_.str();
      continue;
    }
    EXPECT_EQ(Ctl(c.args, c.input), 0) << err_.str();
    ASSERT_TRUE(agent_.WaitForRequests(++sent));
    const RecordedRequest r = agent_.Requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kKey);
    if (c.body.empty()) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_EQ(json::parse(r.body), json::parse(c.body)) << r.body;
    }
    EXPECT_EQ(err_.str(), "");
  }
  if (!unknown) {
    EXPECT_EQ(agent_.Connections(), static_cast<int>(sent));
  }
  EXPECT_EQ(agent_.Requests().size(), sent);

  // Reads need no key, and get none.
  EXPECT_EQ(Ctl({"status", "--json"}), 0);
  EXPECT_EQ(Ctl({"logs"}), 0);
  ASSERT_TRUE(agent_.WaitForRequests(sent + 2));
  for (const RecordedRequest& r : agent_.Requests()) {
    if (r.method == "GET") {
      EXPECT_FALSE(r.HasHeader("Authorization")) << r.target;
    }
  }
}

TEST_F(CtlTest, AKeyFileThatIsMissingOrHoldsNoKeySendsNone) {
  agent_.RespondAlways(Reply::JSON(R"({"ok": true})"));
  EXPECT_EQ(Ctl({"stop"}), 0);
  SecretFile("control.key", "not a key\n", 0640);
  EXPECT_EQ(Ctl({"stop"}), 0);
  ASSERT_TRUE(agent_.WaitForRequests(2));
  for (const RecordedRequest& r : agent_.Requests()) EXPECT_FALSE(r.HasHeader("Authorization"));
}

TEST_F(CtlTest, TheExitStatusTellsHowTheAgentAnswered) {
  struct Case {
    Reply reply;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string hint = operatorhint::OperatorHint(KeyPath());
  const Case cases[] = {
      {Reply::JSON(R"({"ok": true})"), {"stop"}, 0, "polling stopped\n", ""},
      {Reply::JSON(R"({"ok": true})"), {"start"}, 0, "polling started\n", ""},
      {Reply::JSON(R"({"ok": true})"),
       {"set", "--node-id", "x"},
       0,
       "settings saved; they apply from the next poll\n",
       ""},
      {Reply::Status(403, "forbidden"),
       {"stop"},
       1,
       "",
       "corbastrine-ctl: refused: " + hint + "\n"},
      {Reply::Status(403, "forbidden"), {"set", "--cpu-cap", "1"}, 1, "", hint},
      {Reply::Status(400, "bad json"),
       {"set", "--node-id", "x"},
       4,
       "",
       "corbastrine-ctl: the agent answered 400: bad json\n"},
      {Reply::Status(500, "save failed"), {"set", "--node-id", "x"}, 4, "", "500: save failed"},
      {Reply::Status(500, "start failed"), {"start"}, 4, "", "500: start failed"},
      {Reply::Status(405), {"stop"}, 4, "", "the agent answered 405\n"},
      {Reply::Status(200, "not json"), {"status"}, 4, "", "status is not JSON"},
      // --json passes the reply on as it is.
      {Reply::JSON("{\"running\": true}\n"), {"status", "--json"}, 0, "{\"running\": true}\n", ""},
      {Reply::Status(200, "l1\nl2\nl3\n"), {"logs", "--lines", "2"}, 0, "l2\nl3\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " answered " + std::to_string(c.reply.status));
    agent_.RespondAlways(c.reply);
    EXPECT_EQ(Ctl(c.args), c.status);
    EXPECT_EQ(out_.str(), c.out);
    if (c.err.empty()) {
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_NE(err_.str().find(c.err), std::string::npos) << err_.str();
    }
  }
}

TEST_F(CtlTest, WithNoAgentEveryCommandExits3) {
  const std::uint16_t port = FreePort();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status"}, {"start"}, {"stop"}, {"set", "--gpu", "on"}, {"logs", "--follow"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(CtlAt(port, args), 3);
    EXPECT_NE(err_.str().find("no agent answered at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << err_.str();
  }
}

TEST_F(CtlTest, UsageErrorsAndHelpSendNothing) {
  const std::string open_token = SecretFile("open.token", "tok\n", 0644);
  const std::string group_token = SecretFile("group.token", "tok\n", 0640);
  const std::string empty_token = SecretFile("empty.token", "\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string says;  // on standard error for 2, on standard output for 0
  };
  std::vector<Case> cases = {
      {{"reboot"}, "", 2, "unknown command \"reboot\""},
      {{"set"}, "", 2, "set needs at least one option"},
      {{"set", "--token", "tok"}, "", 2, "shows a command's arguments to every account"},
      {{"set", "--token-stdin"}, "", 2, "no token in the first line of standard input"},
      {{"set", "--token-stdin"}, "  \nsecond\n", 2, "no token"},
      {{"set", "--token-file", dir_.File("missing.token")}, "", 2, "missing.token"},
      {{"--help"}, "", 0, "usage: corbastrine-ctl [--agent ADDRESS:PORT] COMMAND"},
      {{"set", "--help"}, "", 0, "--token-file FILE"},
      {{"logs", "--help"}, "", 0, "--follow"},
  };
  if (!test_support::UnderWine()) {  // see above
    cases.push_back({{"set", "--token-file", empty_token}, "", 2, "no token in"});
  }
#ifdef _WIN32
  cases.push_back({{"set", "--token-file", open_token},
                   "",
                   2,
                   "can be read by other accounts (its access list lets every user read it)"});
#else
  cases.push_back(
      {{"set", "--token-file", open_token}, "", 2, "can be read by other accounts (mode 0644)"});
  cases.push_back({{"set", "--token-file", group_token}, "", 2, "(mode 0640)"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Ctl(c.args, c.input), c.status);
    const std::string& said = c.status == 0 ? out_.str() : err_.str();
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  // One request now, and the stand-in has had that one alone.
  agent_.RespondAlways(Reply::JSON(R"({"ok": true})"));
  EXPECT_EQ(Ctl({"stop"}), 0);
  ASSERT_TRUE(agent_.WaitForRequests(1));
  EXPECT_EQ(agent_.Connections(), 1);
  EXPECT_EQ(agent_.Requests().size(), 1u);
}

TEST_F(CtlTest, FollowPrintsWhatIsWrittenAcrossARotationAndAnAgentAway) {
  // The log's tails, one per request: it grows, the agent fails once, the
  // log is moved away (nothing there for a moment) and a new one begins.
  const std::vector<Reply> tails = {
      Reply::Status(200, "old\na\n"),
      Reply::Status(200, "old\na\nb"),
      Reply::Status(200, "old\na\nb\n"),
      Reply::Status(500, "busy"),
      Reply::Status(200, ""),
      Reply::Status(200, "reopened\n"),
      Reply::Status(200, "reopened\nc\n"),
  };
  std::size_t next = 0;
  agent_.Respond([&](const RecordedRequest&) {
    const Reply& reply = tails[std::min(next, tails.size() - 1)];
    if (++next == tails.size()) stop_.Raise();
    return reply;
  });
  EXPECT_EQ(Ctl({"logs", "--lines", "1", "--follow"}), 0);
  EXPECT_EQ(out_.str(), "a\nb\nreopened\nc\n");
  EXPECT_NE(err_.str().find("the agent answered 500: busy"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("still following"), std::string::npos);
  EXPECT_EQ(agent_.Requests().size(), tails.size());
}

// Standard input that never ends, as /dev/zero.
class Zeros : public std::streambuf {
 protected:
  int_type underflow() override {
    std::fill(std::begin(block_), std::end(block_), '\0');
    setg(block_, block_, block_ + sizeof block_);
    return traits_type::to_int_type('\0');
  }

 private:
  char block_[4096];
};

TEST_F(CtlTest, SecretsFromStandardInputAreReadNoFurtherThanATokensLimit) {
  agent_.RespondAlways(Reply::JSON(R"({"ok": true})"));
  const std::uint16_t port = PortOf(agent_.HTTPURL());
  for (const char* option : {"--token-stdin", "--base-url-stdin"}) {
    SCOPED_TRACE(option);
    Zeros zeros;
    std::istream endless(&zeros);
    EXPECT_EQ(CtlReading(port, {"set", option}, endless), 2);
    EXPECT_NE(err_.str().find("the first line of standard input is longer than a"),
              std::string::npos)
        << err_.str();
  }
  EXPECT_EQ(Ctl({"set", "--base-url-stdin"}, "jobs.example.net\n"), 2);
  EXPECT_NE(err_.str().find("--base-url must be an absolute http or https URL"), std::string::npos)
      << err_.str();
  EXPECT_EQ(agent_.Requests().size(), 0u);
}

// What another account's listener, or a job service through the agent,
// puts in a reply reaches the terminal as visible escapes: an OSC 52
// clipboard write, a line erase, C1 controls (CSI, NEL), bytes that are not
// UTF-8.
TEST_F(CtlTest, NothingShownReachesTheTerminalRaw) {
  const std::string hostile =
      "\x1b]52;c;cm0gLXJmIH4=\x07\x1b[2K\r\xc2\x9b"
      "2J\xc2\x85\xff";
  // In JSON as an agent would pass it on: its C0 controls escaped, the rest
  // (valid UTF-8) as it is.
  const std::string quoted = json::serialize(json::string(hostile.substr(0, hostile.size() - 1)));
  const std::string status =
      R"({"running": true, "last_poll": "2026-01-01T00:00:00Z", "last_job": )" + quoted +
      R"(, "last_err": )" + quoted + R"(, "hw": {"platform": )" + quoted + "}}";
  struct Case {
    Reply reply;
    std::vector<std::string> args;
    std::string shown;  // what the hostile text must show as, somewhere
  };
  const std::string escaped = "\\x1b]52;c;cm0gLXJmIH4=\\x07\\x1b[2K";
  const Case cases[] = {
      {Reply::JSON(status), {"status"}, escaped + "\\x0d\\u009b2J\\u0085"},
      {Reply::JSON(status), {"status", "--json"}, "\\u009b2J\\u0085"},
      {Reply::JSON("{\"raw\": \"" + hostile + "\"}"), {"status", "--json"}, escaped},
      {Reply::Status(200, "line\n" + hostile + "\n"), {"logs"}, escaped},
      {Reply::Status(500, hostile), {"status"}, escaped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    agent_.RespondAlways(c.reply);
    Ctl(c.args);
    const std::string shown = out_.str() + err_.str();
    for (const std::string_view acting : {"\x1b", "\x07", "\r", "\xc2\x9b", "\xc2\x85", "\xff"}) {
      EXPECT_EQ(shown.find(acting), std::string::npos) << testing::PrintToString(shown);
    }
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
  }
}

TEST_F(CtlTest, StatusTakesTheAgentsLargestRepliesAndSaysWhenALimitIsHit) {
  // A job id of 1 MiB of '<', each written "\u003c" by the agent: 6 MiB.
  std::string job;
  for (int i = 0; i < (1 << 20); ++i) job += "\\u003c";
  agent_.RespondAlways(Reply::JSON(
      R"({"running": true, "last_poll": "2026-01-01T00:00:00Z", "last_job": ")" + job + R"("})"));
  EXPECT_EQ(Ctl({"status"}), 0) << err_.str();
  EXPECT_NE(out_.str().find(", job <<<<"), std::string::npos);

  // Past the largest the agent can send (here announced, 1 TiB): said as
  // that, not as no agent.
  Reply endless = Reply::Status(200, "x");
  endless.headers = {{"Content-Length", "1099511627776"}};
  agent_.RespondAlways(endless);
  EXPECT_EQ(Ctl({"status", "--json"}), 4);
  EXPECT_NE(err_.str().find("is larger than any the agent sends"), std::string::npos) << err_.str();
  EXPECT_EQ(err_.str().find("no agent answered"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

// A listener that takes the connection and never answers ends the follow,
// where an agent away (refused, an error) is waited for.
TEST_F(CtlTest, FollowEndsWhenTheListenerHoldsTheConnectionUnanswered) {
  Reply silent;
  silent.mode = Reply::Mode::kNeverAnswer;
  std::size_t next = 0;
  agent_.Respond(
      [&](const RecordedRequest&) { return next++ == 0 ? Reply::Status(200, "first\n") : silent; });
  const RunOptions options{.agent = {.address = "127.0.0.1", .port = PortOf(agent_.HTTPURL())},
                           .config_path = dir_.File("config.json"),
                           .follow_interval = std::chrono::milliseconds(10),
                           .call_limit = std::chrono::milliseconds(300)};
  std::istringstream in;
  const std::vector<std::string> args = {"logs", "--follow"};
  EXPECT_EQ(ctl::Run(args, options, in, out_, err_), 3);
  EXPECT_EQ(out_.str(), "first\n");
  EXPECT_NE(err_.str().find("no whole answer came from 127.0.0.1:"), std::string::npos)
      << err_.str();
  EXPECT_NE(err_.str().find("within 300 ms"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("stopped following"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace corbastrine::ctl
