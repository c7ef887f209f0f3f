// What the commands print: the status summary, and the log's lines as they
// are followed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/ctl/commands/log_follow.h"
#include "internal/ctl/commands/status_format.h"

namespace corbastrine::ctl {
namespace {

// 2026-12-15T07:16:20Z
constexpr std::int64_t kNow = 1797318980;
constexpr char kPage[] = "http://localhost:18181/ui";

// A /status reply as the agent writes it, after a failed exchange; the
// job service's error text carries a terminal escape.
constexpr char kStatus[] = R"({
  "config": {
    "node_id": "rig-7",
    "token": "tok-secret",
    "payout_address": "addr-1",
    "cpu": {"cap": 0.75},
    "gpu": {"enabled": true, "vendor": "nvidia", "model": "NVIDIA L4"},
    "api": {"base_url": "https://user:hunter2@jobs.example.net/v1"}
  },
  "hw": {"platform": "linux-amd64", "cpu": {"cores": 16},
         "gpu": {"present": true, "vendor": "nvidia", "model": "NVIDIA L4", "vram_mb": 23034}},
  "last_err": "http 503: \u001b[31mbusy",
  "last_http": 503,
  "last_job": "j-1",
  "last_poll": "2026-12-15T08:16:08.25+01:00",
  "next_poll": {"asked_by_service": true, "at": "2026-12-15T07:18:35Z"},
  "node_id": "rig-7",
  "online": true,
  "platform": "linux-amd64",
  "running": true,
  "started_at": "2026-12-15T07:00:00Z",
  "state": "running"
}
)";

TEST(FormatStatusTest, SummarisesTheReplyWithoutSecrets) {
  const base::Result<std::string> text = FormatStatus(kStatus, kNow, kPage);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "polling:        yes\n"
            "job service:    online\n"
            "last exchange:  12 s ago, HTTP 503, job j-1, error: http 503: \\x1b[31mbusy\n"
            "next exchange:  asked by the job service to wait until 2026-12-15T07:18:35Z (in "
            "2 min)\n"
            "node id:        rig-7\n"
            "payout address: addr-1\n"
            "base URL:       https://user:***@jobs.example.net/v1\n"
            "CPU share:      0.75\n"
            "GPU work:       on\n"
            "hardware:       linux-amd64, 16 logical processors, GPU NVIDIA L4 (23034 MiB)\n"
            "local page:     http://localhost:18181/ui\n");
  EXPECT_EQ(text->find("tok-secret"), std::string::npos);
  EXPECT_EQ(text->find("hunter2"), std::string::npos);
}

TEST(FormatStatusTest, ANodeNeverPolledStoppedAndWithoutSettings) {
  const base::Result<std::string> text = FormatStatus(R"({
    "config": null, "hw": {"platform": "windows-amd64", "cpu": {"cores": 4},
    "gpu": {"present": false, "vendor": "unknown", "model": "unknown", "vram_mb": 0}},
    "last_err": null, "last_http": null, "last_job": "", "last_poll": null, "node_id": "",
    "online": false, "running": false, "started_at": "0001-01-01T00:00:00Z", "state": "offline"})",
                                                      kNow, kPage);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            "polling:        no (stopped)\n"
            "job service:    not online\n"
            "last exchange:  none yet\n"
            "settings:       the agent cannot read its settings file\n"
            "hardware:       windows-amd64, 4 logical processors, no GPU found\n"
            "local page:     http://localhost:18181/ui\n");
}

TEST(FormatStatusTest, WhatIsNotAStatusIsAnError) {
  for (const char* body : {"", "forbidden", "[1, 2]", "{\"config\": "}) {
    EXPECT_FALSE(FormatStatus(body, kNow, kPage)) << body;
  }
}

TEST(FormatAgeTest, LargestWholeUnit) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 s"},    {119, "119 s"},   {120, "2 min"},  {7199, "119 min"},
      {7200, "2 h"}, {172799, "47 h"}, {172800, "2 d"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatAge(seconds), text) << seconds;
}

TEST(LastLinesTest, CountsFromTheEnd) {
  struct Case {
    std::string text;
    std::size_t lines;
    std::string last;
  };
  const Case cases[] = {
      {"a\nb\nc\n", 2, "b\nc\n"},
      {"a\nb\nc\n", 3, "a\nb\nc\n"},
      {"a\nb\nc\n", 20, "a\nb\nc\n"},
      {"a\nb\nc\n", 0, ""},
      // A line still being written counts as one.
      {"a\nb\nc", 2, "b\nc"},
      {"", 20, ""},
      {"\n\n", 1, "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastLines(c.text, c.lines), c.last) << testing::PrintToString(c.text) << c.lines;
  }
}

TEST(NewTextTest, WhatFollowsThePreviousTail) {
  // The agent's tail is at most 200,000 bytes: a log longer than that slides.
  std::string long_log;
  for (int i = 0; long_log.size() < 200'000; ++i) {
    long_log += "2026/12/15 07:16:20 line " + std::to_string(i) + "\n";
  }
  const std::string slid = long_log.substr(5000) + "new 1\nnew 2\n";

  struct Case {
    const char* name;
    std::string previous;
    std::string tail;
    std::string shown;
  };
  const Case cases[] = {
      {"nothing new", "a\nb\n", "a\nb\n", ""},
      {"grown", "a\nb\n", "a\nb\nc\n", "c\n"},
      {"a line finished", "a\nb", "a\nbc\n", "c\n"},
      {"the first tail", "", "a\n", "a\n"},
      {"past the tail's size", long_log, slid, "new 1\nnew 2\n"},
      {"rotated: a new log begun", "a\nb\n", "2026/12/15 agent log reopened\n",
       "2026/12/15 agent log reopened\n"},
      {"rotated: a new log longer than the old", "a\n", "x\ny\nz\n", "x\ny\nz\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewText(c.previous, c.tail), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace corbastrine::ctl
