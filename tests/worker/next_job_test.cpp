/*
 * Runs the reply decoder and the request URL builder over tables of cases, with no job service
 * involved. The decoder turns a body into a job whose members stay empty when nothing usable is
 * found, so bad input shows up as empty strings and not as an error. The URL builder takes a
 * configuration and a default base URL, and gives either the URL or an error whose message is
 * compared word for word. SCOPED_TRACE names the row at hand when a check fails.
 */
#include "internal/worker/next_job.h"

#include <gtest/gtest.h>

#include <string>

namespace corbastrine::worker {
namespace {

// An exact name beats a case-folded one even when its value has the wrong type: with "jobId":7 and
// "JOBID":"folded" the id stays empty. Between two folded names the last one wins.
TEST(DecodeNextJobTest, TakesStringMembersByExactThenCaseInsensitiveName) {
  struct Case {
    const char* body;
    const char* job_id;
    const char* type;
  };
  const Case cases[] = {
      {R"({"jobId":"j-1","type":"x"})", "j-1", "x"},
      {R"({"JOBID":"j-2","Type":"y"})", "j-2", "y"},
      {R"({"jobid":"folded","jobId":"exact"})", "exact", ""},
      {R"({"JobId":"first","JOBID":"last"})", "last", ""},
      {R"({"jobId":7,"type":"x"})", "", "x"},  // wrong type skipped, others kept
      {R"({"jobId":7,"JOBID":"folded"})", "", ""},
      {R"({"jobId":null,"type":["x"]})", "", ""},
      {R"({"jobId":""})", "", ""},
      {R"({"job":{"jobId":"nested"}})", "", ""},
      {R"(["jobId","j-1"])", "", ""},
      {R"({"jobId":"j-1"} trailing)", "", ""},
      {"busy", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const NextJob job = DecodeNextJob(c.body);
    EXPECT_EQ(job.JobID, c.job_id);
    EXPECT_EQ(job.Type, c.type);
  }
}

TEST(NextJobURLTest, ComposesTheRequestURL) {
  constexpr std::string_view kDefault = "https://jobs.default.example";
  struct Case {
    std::string base;
    std::string node;
    bool gpu;
    std::string want;
  };
  // Trailing slashes go before the emptiness check, so "///" falls back to the default just as ""
  // does. The node id is escaped byte by byte, which makes the two UTF-8 bytes of one accented
  // letter %C3%A9, while - . _ ~ stay as they are.
  const Case cases[] = {
      {"https://jobs.example", "alpha", false,
       "https://jobs.example/worker/next?nodeId=alpha&mode=cpu"},
      {"https://jobs.example/api///", "alpha", true,
       "https://jobs.example/api/worker/next?nodeId=alpha&mode=gpu"},
      {"HTTP://jobs.example:8080/", "n-1.b_c~D9", false,
       "HTTP://jobs.example:8080/worker/next?nodeId=n-1.b_c~D9&mode=cpu"},
      {"", "alpha", false, "https://jobs.default.example/worker/next?nodeId=alpha&mode=cpu"},
      {"///", "alpha", false, "https://jobs.default.example/worker/next?nodeId=alpha&mode=cpu"},
      {"http://h", "a b&c#d%e+f/g\n\xc3\xa9", false,
       "http://h/worker/next?nodeId=a%20b%26c%23d%25e%2Bf%2Fg%0A%C3%A9&mode=cpu"},
      {"http://h", "", false, "http://h/worker/next?nodeId=&mode=cpu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.node);
    config::Config cfg;
    cfg.API.BaseURL = c.base;
    cfg.NodeID = c.node;
    cfg.GPU.Enabled = c.gpu;
    const auto url = NextJobURL(cfg, kDefault);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, c.want);
  }
}

TEST(NextJobURLTest, AcceptsOnlyHTTPAndHTTPSBaseURLs) {
  struct Case {
    const char* base;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://jobs.example", "unsupported base URL scheme \"ftp\""},
      {"file:///etc/passwd", "unsupported base URL scheme \"file\""},
      {"jobs.example/api", "invalid base URL"},
      {"https://", "invalid base URL"},
      {"http://exa mple", "invalid base URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    config::Config cfg;
    cfg.API.BaseURL = c.base;
    const auto url = NextJobURL(cfg, "https://jobs.default.example");
    ASSERT_FALSE(url) << *url;
    EXPECT_EQ(url.error().message, c.error);
  }
}

}  // namespace
}  // namespace corbastrine::worker
