// The command endpoints and the log tail, through the real server.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/controlapi/agent_fixture.h"

namespace corbastrine::controlapi {
namespace {

using test_support::AgentFixture;
using test_support::HTTPReply;
using test_support::ReadFile;
using test_support::WriteFile;

// Compared whole, so the indentation and the final newline are part of what clients get.
constexpr char kOkBody[] = "{\n  \"ok\": true\n}\n";

using AgentTest = AgentFixture;

TEST_F(AgentTest, CommandsOtherThanAnExactPostAreRefusedAndChangeNothing) {
  // StartAgent serves requests but leaves the runner stopped; only an accepted /start sets it
  // going.
  StartAgent();
  // Method names are case-sensitive in HTTP, so the lowercase post is a different method from
  // POST.
  for (const char* method : {"GET", "PUT", "post", "HEAD"}) {
    for (const char* target : {"/start", "/stop"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      HTTPReply r = Call(method, target);
      EXPECT_EQ(r.status, 405);
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.headers.contains("content-type"));
      EXPECT_FALSE(r.headers.contains("allow"));
    }
  }
  // The loop ends with /stop, which could hide a /start that was wrongly obeyed. The start time is
  // therefore checked as well.
  EXPECT_FALSE(runner_->IsRunning());
  EXPECT_EQ(state_.StartedAt.load(), timefmt::kZeroTime);
}

TEST_F(AgentTest, StartTwiceRunsOneLoopAndKeepsTheFirstStartTime) {
  StartAgent();
  HTTPReply first = Call("POST", "/start");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kOkBody);
  EXPECT_EQ(first.headers["content-type"], "application/json");
  EXPECT_TRUE(runner_->IsRunning());
  const auto started = state_.StartedAt.load();
  EXPECT_NE(started, timefmt::kZeroTime);

  // The second start gets the same answer as the first, so only the unchanged start time tells
  // them apart.
  EXPECT_EQ(Call("POST", "/start").body, kOkBody);
  EXPECT_EQ(state_.StartedAt.load(), started);

  EXPECT_EQ(Call("POST", "/stop").body, kOkBody);
  EXPECT_FALSE(runner_->IsRunning());
  EXPECT_FALSE(state_.Online.load());
}

TEST_F(AgentTest, StopWhileStoppedChangesNothing) {
  StartAgent();
  // Stopping a running agent clears Online, as the test above shows. Setting it by hand makes it
  // visible whether a stop without a running loop touches the state.
  state_.Online.store(true);
  HTTPReply r = Call("POST", "/stop");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kOkBody);
  EXPECT_TRUE(state_.Online.load());
}

TEST_F(AgentTest, LogsServesTheTailCutByBytes) {
  StartAgent();
  struct Case {
    std::size_t size;
    std::size_t served;
  };
  // The limit is 200000 bytes, tried at, just above and far above it: 200001 loses its first byte,
  // and 450000 is served from offset 250000 on.
  for (Case c : {Case{0, 0}, Case{10, 10}, Case{200000, 200000}, Case{200001, 200000},
                 Case{450000, 200000}}) {
    SCOPED_TRACE(c.size);
    std::string content;
    // The repeating alphabet makes a cut at the wrong byte show: the tail of the 200001 case must
    // begin with b, not a.
    for (std::size_t i = 0; i < c.size; ++i) content += static_cast<char>('a' + i % 26);
    WriteFile(log_path_, content);
    HTTPReply r = Call("GET", "/logs");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, content.substr(c.size - c.served));
  }
}

// The tail is sent again only once the log changed: a request naming the
// tag it was given gets 304 and nothing else.
TEST_F(AgentTest, LogsAreSentAgainOnlyWhenTheyChanged) {
  StartAgent();
  WriteFile(log_path_, "one\n");
  const HTTPReply first = Call("GET", "/logs");
  ASSERT_EQ(first.status, 200);
  const std::string tag = first.headers.at("etag");
  EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
  // If-None-Match may hold one tag, a list or a star. Its comparison is weak, so the W/ prefix
  // does not stop a match.
  for (const std::string& asked : {tag, "\"other\", W/" + tag, std::string("*")}) {
    SCOPED_TRACE(asked);
    HTTPReply again = Call("GET", "/logs", "", {{"If-None-Match", asked}});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.headers["etag"], tag);
  }
  EXPECT_EQ(Call("GET", "/logs", "", {{"If-None-Match", "\"other\""}}).body, "one\n");

  WriteFile(log_path_, "one\ntwo\n");
  HTTPReply changed = Call("GET", "/logs", "", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "one\ntwo\n");
  EXPECT_NE(changed.headers["etag"], tag);
}

TEST_F(AgentTest, LogsAfterTheFileIsGoneIsEmpty) {
  StartAgent();
  std::filesystem::remove(log_path_);
  // Wine, like Windows before POSIX deletion, keeps the name of a removed
  // file until its last handle (the agent's) is closed.
  if (std::filesystem::exists(log_path_)) GTEST_SKIP() << "a removed open file keeps its name here";
  // POST is answered here as GET is elsewhere, and a log that is gone counts as an empty one, not
  // as an error.
  HTTPReply r = Call("POST", "/logs");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "");
}

TEST_F(AgentTest, TheLogFileGetsTheListeningLine) {
  StartAgent();
  // The line shows the configured port, which the fixture sets to 0, and not the free port that
  // was bound and is kept in port_.
  EXPECT_NE(ReadFile(log_path_).find(" Agent listening on 127.0.0.1:0\n"), std::string::npos);
  EXPECT_EQ(::access(log_path_.c_str(), F_OK), 0);
}

TEST_F(AgentTest, UnknownAndTrailingSlashPathsAre404) {
  StartAgent();
  for (const char* target : {"/", "/status/", "/nope"}) {
    HTTPReply r = Call("GET", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "404 page not found\n");
  }
  // A doubled slash is redirected to the cleaned path with its query kept, whereas the trailing
  // slash of /status/ above is simply not found.
  HTTPReply moved = Call("GET", "//status?x=1");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.headers["location"], "/status?x=1");
}

}  // namespace
}  // namespace corbastrine::controlapi
