// The day's history and the local page, through the real server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/config/config_file.h"
#include "internal/controlapi/embedded_file.h"
#include "internal/history/history.h"
#include "internal/timefmt/parse_rfc3339.h"
#include "internal/timefmt/timestamp.h"
#include "tests/controlapi/agent_fixture.h"
#include "tests/support/exchange_count.h"
#include "tests/support/job_service.h"

namespace corbastrine::controlapi {
namespace {

namespace json = boost::json;
using test_support::AgentFixture;
using test_support::HTTPReply;
using test_support::JobService;
using test_support::Reply;

using PageTest = AgentFixture;

json::array Entries(const HTTPReply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.error;
  EXPECT_EQ(reply.headers.at("content-type"), "application/json");
  boost::system::error_code ec;
  json::value v = json::parse(reply.body, ec);
  EXPECT_FALSE(ec) << reply.body.substr(0, 200);
  if (ec || !v.is_object() || !v.as_object().contains("entries")) return {};
  return v.as_object().at("entries").as_array();
}

// Exchanges that really happened, in the order they happened; a job id
// of markup goes out escaped and comes back the same.
TEST_F(PageTest, HistoryListsTheExchangesOldestFirst) {
  JobService service;
  int n = 0;
  service.Respond([&n](const test_support::RecordedRequest&) {
    switch (n++) {
      case 0:
        return Reply::JSON(R"({"jobId":"<b>j&1</b>"})");
      case 1:
        return Reply::Status(503, "down");
      default:
        return Reply::Status(204);
    }
  });
  config::Config cfg = config::DefaultConfig();
  cfg.NodeID = "alpha";
  cfg.API.BaseURL = service.HTTPURL();
  ASSERT_TRUE(config::Save(cfg_path_, cfg));
  test_support::ExchangeCount exchanges;
  worker::RunnerOptions options;
  options.period = std::chrono::milliseconds(50);
  options.min_spacing = std::chrono::milliseconds(0);
  options.after_exchange = exchanges.Callback();
  StartAgent(std::move(options));
  const auto before = timefmt::Now().unix_nanos;
  ASSERT_TRUE(runner_->Start());
  ASSERT_TRUE(exchanges.WaitFor(3));
  runner_->Stop();

  const HTTPReply reply = Call("GET", "/history");
  EXPECT_NE(reply.body.find(R"("job_id":"\u003cb\u003ej\u00261\u003c/b\u003e")"),
            std::string::npos);
  const json::array entries = Entries(reply);
  ASSERT_GE(entries.size(), 3u);
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"job", 200}, {"http_error", 503}, {"no_job", 204}};
  // Times are compared as read back: their fractions are trimmed, so their
  // texts do not sort.
  std::int64_t last_second = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json::object& e = entries[i].as_object();
    if (i < expected.size()) {
      EXPECT_EQ(e.at("outcome").as_string(), expected[i].first) << i;
      EXPECT_EQ(e.at("http_status").as_int64(), expected[i].second) << i;
      EXPECT_EQ(e.at("job_id").as_string(), i == 0 ? "<b>j&1</b>" : "") << i;
    }
    const std::string time(e.at("time").as_string());
    EXPECT_TRUE(time.ends_with("Z")) << time;
    const std::optional<std::int64_t> second = timefmt::ParseRFC3339Seconds(time);
    ASSERT_TRUE(second) << time;
    EXPECT_GE(*second, last_second) << i;
    last_second = *second;
    EXPECT_GE(e.at("duration_seconds").to_number<double>(), 0.0);
  }
  // Recorded since the start, in UTC.
  EXPECT_GE(timefmt::ParseRFC3339Seconds(entries[0].at("time").as_string()).value_or(0),
            before / 1000000000);
  // Ended before `exchanges` goes: a stopped loop still tells it of the
  // exchange it was in.
  StopAgent();
}

// A whole day fits the reply in one go, compact: about 1 MB for 8,640
// entries, well within the server's budget.
TEST_F(PageTest, AFullDayIsServedWhole) {
  StartAgent();
  const std::int64_t now = timefmt::Now().unix_nanos;
  const std::int64_t step = std::chrono::nanoseconds(std::chrono::seconds(10)).count();
  for (std::size_t i = 0; i < history::kCapacity + 10; ++i) {
    const std::int64_t at = now - static_cast<std::int64_t>(history::kCapacity - i) * step;
    history_.Record({.when = {.unix_nanos = at},
                     .outcome = worker::Outcome::kJob,
                     .http_status = 200,
                     .duration = std::chrono::milliseconds(1234),
                     .job_id = "job-" + std::to_string(i) + std::string(40, 'x')});
  }
  const HTTPReply reply = Call("GET", "/history");
  const json::array entries = Entries(reply);
  // The oldest of them are more than a day old by now.
  EXPECT_GE(entries.size(), history::kCapacity - 1);
  EXPECT_LE(entries.size(), history::kCapacity);
  EXPECT_EQ(entries.back().at("job_id").as_string().size(), history::kJobIDBytes);
  EXPECT_EQ(entries.back().at("duration_seconds").as_double(), 1.234);
  EXPECT_LT(reply.body.size(), 1500u * 1024);
}

// A page that keeps what it has asks for what came after the last time it
// holds, written as /history writes it (percent-encoded or not), and gets
// only that; a since that is no such time is refused.
TEST_F(PageTest, HistorySinceAnswersOnlyWhatCameAfter) {
  StartAgent();
  const std::int64_t now = timefmt::Now().unix_nanos;
  const auto record = [&](int seconds_ago, const std::string& job) {
    history_.Record({.when = {.unix_nanos = now - seconds_ago * 1'000'000'000LL + 123'456'789},
                     .outcome = worker::Outcome::kJob,
                     .http_status = 200,
                     .job_id = job});
  };
  record(30, "a");
  record(20, "b");
  const json::array first = Entries(Call("GET", "/history"));
  ASSERT_EQ(first.size(), 2u);
  const std::string last(first.back().at("time").as_string());
  record(10, "c");
  record(5, "d");

  std::string encoded = last;
  for (std::size_t at; (at = encoded.find(':')) != std::string::npos;) {
    encoded.replace(at, 1, "%3A");
  }
  for (const std::string& since : {last, encoded}) {
    SCOPED_TRACE(since);
    const json::array fresh = Entries(Call("GET", "/history?since=" + since));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].at("job_id").as_string(), "c");
    EXPECT_EQ(fresh[1].at("job_id").as_string(), "d");
    const std::string newest(fresh[1].at("time").as_string());
    EXPECT_TRUE(Entries(Call("GET", "/history?since=" + newest)).empty());
  }
  std::vector<std::string> refused = {"since=",
                                      "since=yesterday",
                                      "since=2027-02-30T00:00:00Z",
                                      "since=2027-01-15T08%3A00%3A00.012",
                                      "from=1",
                                      "since"};
#ifndef _WIN32
  refused.push_back("since=%zz");  // WinHTTP sends no malformed escape
#endif
  for (const std::string& query : refused) {
    SCOPED_TRACE(query);
    EXPECT_EQ(Call("GET", "/history?" + query).status, 400);
  }
}

TEST_F(PageTest, ThePageAndItsFilesCarryTheirTypesAndKeepToThemselves) {
  StartAgent();
  struct Case {
    const char* target;
    const char* type;
  };
  for (const Case c : {Case{"/ui", "text/html; charset=utf-8"},
                       Case{"/ui/app.js", "text/javascript; charset=utf-8"},
                       Case{"/ui/style.css", "text/css; charset=utf-8"}}) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + c.target);
      HTTPReply r = Call(method, c.target);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.headers["content-type"], c.type);
      EXPECT_EQ(r.headers["content-security-policy"], "default-src 'self'; frame-ancestors 'none'");
      EXPECT_EQ(r.headers["x-frame-options"], "DENY");
      EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
      EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
      EXPECT_EQ(r.body.empty(), std::string(method) == "HEAD");
    }
    EXPECT_EQ(Call("POST", c.target).status, 405) << c.target;
  }
  for (const char* target : {"/", "/ui/", "/ui/index.html", "/ui/nothing.js"}) {
    EXPECT_EQ(Call("GET", target).status, 404) << target;
  }
}

// The page key goes only into the page a fresh navigation asks for, and
// only with it does the agent take a change a browser sends; every reply to
// a browser clears what other pages left in the origin, and the page's
// script and style carry the run's tag.
TEST_F(PageTest, OnlyTheFreshlyOpenedPageHoldsTheKeyThatABrowsersChangeNeeds) {
  StartAgent();
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields fresh = {{"Sec-Fetch-Site", "none"},
                        {"Sec-Fetch-Mode", "navigate"},
                        {"Sec-Fetch-Dest", "document"},
                        {"Sec-CH-UA", R"("Chromium";v="156", "Not:A-Brand";v="8")"}};
  const auto key_in = [](const std::string& page) {
    const std::string mark = R"(<meta name="page-key" content=")";
    const std::size_t at = page.find(mark);
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos
               ? std::string()
               : page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
  };
  HTTPReply opened = Call("GET", "/ui", "", fresh);
  const std::string key = key_in(opened.body);
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(opened.headers["cache-control"], "no-store");
  EXPECT_EQ(opened.headers["clear-site-data"], R"("cache", "storage")");
  EXPECT_EQ(opened.headers["cross-origin-opener-policy"], "noopener-allow-popups");
  EXPECT_NE(opened.body.find("/ui/app.js?"), std::string::npos);
  EXPECT_EQ(opened.body.find("{{"), std::string::npos);
  // The page fetched by a script of the origin holds none.
  Fields fetched = {{"Sec-Fetch-Site", "same-origin"},
                    {"Sec-Fetch-Mode", "cors"},
                    {"Sec-Fetch-Dest", "empty"},
                    fresh.back()};
  EXPECT_EQ(key_in(Call("GET", "/ui", "", fetched).body), "");
  EXPECT_EQ(key_in(Call("GET", "/ui").body), "");
  // A tool's read is told nothing of browsers.
  EXPECT_EQ(Call("GET", "/status").headers.count("clear-site-data"), 0u);

  const std::string own = "http://127.0.0.1:" + std::to_string(port_);
  const Fields page = {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}};
  const HTTPReply keyless = Call("POST", "/start", "", page);
  EXPECT_EQ(keyless.status, 403);
  EXPECT_NE(keyless.body, "forbidden");
  EXPECT_FALSE(runner_->IsRunning());
  Fields keyed = page;
  keyed.emplace_back("Corbastrine-Page-Key", key);
  EXPECT_EQ(Call("POST", "/start", "", keyed).status, 200);
  EXPECT_TRUE(runner_->IsRunning());
  keyed.front().second = "http://127.0.0.1:" + std::to_string(port_ == 1 ? 2 : 1);
  const HTTPReply other_port = Call("POST", "/stop", "", keyed);
  EXPECT_EQ(other_port.status, 403);
  EXPECT_EQ(other_port.body, "forbidden");
  EXPECT_TRUE(runner_->IsRunning());
}

// The hint names the control key's file, whose path may hold anything: it
// goes into the page as text.
TEST_F(PageTest, TheOperatorHintGoesIntoThePageAsText) {
  control_key_path_ = (dir_.path() / "etc/<b>&'key\".key").string();
  StartAgent();
  const std::string page = Call("GET", "/ui").body;
  EXPECT_NE(page.find("etc/&lt;b&gt;&amp;&#39;key&quot;.key"), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("{{operator_hint}}"), std::string::npos);
}

// At most 100 KiB in all, and nothing fetched from another host (the
// browser test shows that the policy holds it to that as well).
TEST(PageFilesTest, StayWithinTheirSizeAndLoadNothingFromElsewhere) {
  std::size_t total = 0;
  for (const EmbeddedFile& f : PageFiles()) {
    total += f.bytes.size();
    // Any address of another host; the SVG namespace names one but loads
    // nothing.
    for (const std::string_view scheme :
         {"http://", "https://", "src=\"//", "href=\"//", "url(//"}) {
      for (std::size_t at = f.bytes.find(scheme); at != std::string_view::npos;
           at = f.bytes.find(scheme, at + 1)) {
        EXPECT_TRUE(f.bytes.substr(at).starts_with("http://www.w3.org/2000/svg\""))
            << f.name << ": " << f.bytes.substr(at, 40);
      }
    }
  }
  EXPECT_EQ(PageFiles().size(), 3u);
  EXPECT_LE(total, 100u * 1024);
}

}  // namespace
}  // namespace corbastrine::controlapi
