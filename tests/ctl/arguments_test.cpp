#include "internal/ctl/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corbastrine::ctl {
namespace {

const Endpoint kDefault{.address = "127.0.0.1", .port = 18181};

base::Result<Invocation> Parse(const std::vector<std::string>& args) {
  return ParseArguments(args, kDefault);
}

TEST(ParseArgumentsTest, CommandsAndTheirOptions) {
  struct Case {
    std::vector<std::string> args;
    void (*check)(const Invocation&);
  };
  const Case cases[] = {
      {{"status"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::kStatus);
         EXPECT_FALSE(i.json);
         EXPECT_EQ(i.agent, kDefault);
       }},
      {{"status", "--json"}, [](const Invocation& i) { EXPECT_TRUE(i.json); }},
      {{"start"}, [](const Invocation& i) { EXPECT_EQ(i.command, Command::kStart); }},
      {{"stop"}, [](const Invocation& i) { EXPECT_EQ(i.command, Command::kStop); }},
      {{"set", "--node-id", "rig-7", "--payout-address=addr 1", "--cpu-cap", "1", "--gpu", "off",
        "--base-url", "https://u@jobs.example.net/v1", "--token-stdin"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::kSet);
         EXPECT_EQ(i.set, (SetOptions{.node_id = "rig-7",
                                      .payout_address = "addr 1",
                                      .cpu_cap = 1.0,
                                      .gpu_enabled = false,
                                      .base_url = "https://u@jobs.example.net/v1",
                                      .token_stdin = true}));
       }},
      // An empty identifier is a value: it clears the node's.
      {{"set", "--node-id="}, [](const Invocation& i) { EXPECT_EQ(i.set.node_id, ""); }},
      {{"set", "--cpu-cap", "0.001", "--gpu=on"},
       [](const Invocation& i) {
         EXPECT_EQ(i.set.cpu_cap, 0.001);
         EXPECT_EQ(i.set.gpu_enabled, true);
       }},
      {{"set", "--token-file", "/root/t"},
       [](const Invocation& i) { EXPECT_EQ(i.set.token_file, "/root/t"); }},
      {{"set", "--base-url-file", "/root/u", "--token-stdin"},
       [](const Invocation& i) {
         EXPECT_EQ(i.set, (SetOptions{.base_url_file = "/root/u", .token_stdin = true}));
       }},
      {{"logs"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::kLogs);
         EXPECT_EQ(i.logs, (LogsOptions{.lines = 20, .follow = false}));
       }},
      {{"logs", "-n", "0", "--follow"},
       [](const Invocation& i) { EXPECT_EQ(i.logs, (LogsOptions{.lines = 0, .follow = true})); }},
      // The agent's address, before or after the command.
      {{"doctor", "--json"},
       [](const Invocation& i) {
         EXPECT_EQ(i.command, Command::kDoctor);
         EXPECT_TRUE(i.json);
       }},
      {{"bundle"}, [](const Invocation& i) { EXPECT_EQ(i.bundle_output, ""); }},
      {{"bundle", "-o", "/tmp/b.tar.gz"},
       [](const Invocation& i) { EXPECT_EQ(i.bundle_output, "/tmp/b.tar.gz"); }},
      {{"--agent", "127.0.0.2:9", "status"},
       [](const Invocation& i) {
         EXPECT_EQ(i.agent, (Endpoint{.address = "127.0.0.2", .port = 9}));
       }},
      {{"stop", "--agent=[::1]:18181"},
       [](const Invocation& i) {
         EXPECT_EQ(i.agent, (Endpoint{.address = "::1", .port = 18181}));
       }},
      // Help, overall and for a command, even beside what would be wrong.
      {{"--help"},
       [](const Invocation& i) {
         EXPECT_TRUE(i.help);
         EXPECT_EQ(i.command, Command::kHelp);
       }},
      {{"set", "-h"},
       [](const Invocation& i) {
         EXPECT_TRUE(i.help);
         EXPECT_EQ(i.command, Command::kSet);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const base::Result<Invocation> got = Parse(c.args);
    ASSERT_TRUE(got) << got.error().message;
    c.check(*got);
  }
}

TEST(ParseArgumentsTest, UsageErrorsSayWhat) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"restart"}, "unknown command \"restart\""},
      {{"status", "--verbose"}, "unknown option --verbose"},
      {{"status", "now"}, "unexpected argument \"now\""},
      {{"status", "--json=yes"}, "--json takes no value"},
      {{"start", "--json"}, "unknown option --json"},
      {{"set"}, "set needs at least one option"},
      {{"set", "--node-id"}, "--node-id needs a value"},
      {{"set", "--cpu-cap", "0"}, "--cpu-cap must be a number greater than 0 and at most 1"},
      {{"set", "--cpu-cap", "1.5"}, "not \"1.5\""},
      {{"set", "--cpu-cap", "-0.5"}, "--cpu-cap must be"},
      {{"set", "--cpu-cap", "nan"}, "--cpu-cap must be"},
      {{"set", "--cpu-cap", "0.5x"}, "--cpu-cap must be"},
      {{"set", "--cpu-cap", "1e400"}, "--cpu-cap must be"},
      {{"set", "--gpu", "yes"}, "--gpu must be on or off, not \"yes\""},
      {{"set", "--base-url", "jobs.example.net"},
       "--base-url must be an absolute http or https URL"},
      {{"set", "--base-url", "ftp://jobs.example.net"}, "--base-url must be"},
      {{"set", "--base-url", "https://"}, "--base-url must be"},
      // The process list shows arguments to every account: a password goes
      // through standard input or a file, as the token does. Also where a
      // parser finds none but another may.
      {{"set", "--base-url", "https://u:hunter2@jobs.example.net"},
       "--base-url is refused for a URL with a password: the process list shows"},
      {{"set", "--base-url", "ftp://u:hunter2@jobs.example.net"}, "--base-url-stdin"},
      {{"set", "--base-url", "https://u:hunter2@@jobs.example.net/"}, "--base-url-file FILE"},
      {{"set", "--base-url", "https://x", "--base-url-stdin"}, "give the base URL once"},
      {{"set", "--base-url-stdin", "--token-stdin"}, "standard input gives one line"},
      {{"set", "--token", "s3cret"},
       "the process list shows a command's arguments to every account"},
      {{"set", "--token=s3cret"}, "--token-stdin or --token-file FILE"},
      {{"set", "--token-stdin", "--token-file", "/t"}, "not both"},
      {{"bundle", "-o"}, "-o needs a value"},
      {{"bundle", "--output="}, "--output needs a file name"},
      {{"bundle", "--json"}, "unknown option --json"},
      {{"logs", "--lines", "-1"}, "--lines must be a whole number, not \"-1\""},
      {{"logs", "--lines", ""}, "--lines must be a whole number"},
      {{"--agent", "10.0.0.1:18181", "status"}, "--agent must name a loopback address"},
      {{"--agent", "localhost:18181", "status"}, "--agent must name a loopback address"},
      {{"--agent", "127.0.0.1", "status"}, "--agent must be ADDRESS:PORT"},
      {{"--agent", "127.0.0.1:0", "status"}, "port must be a number from 1 to 65535"},
      {{"--agent", "127.0.0.1:65536", "status"}, "port must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const base::Result<Invocation> got = Parse(c.args);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find(c.says), std::string::npos) << got.error().message;
    // A token given as an argument is never repeated back.
    EXPECT_EQ(got.error().message.find("s3cret"), std::string::npos);
    EXPECT_EQ(got.error().message.find("hunter2"), std::string::npos);
  }
}

}  // namespace
}  // namespace corbastrine::ctl
