// How a URL is shown everywhere: a password masked by one rule on both
// systems, also in a message that quotes URLs; and a URL cut to its
// scheme, host and port where nothing more may show.
#include <gtest/gtest.h>

#include <string>

#include "internal/httpclient/url.h"

namespace corbastrine::httpclient {
namespace {

TEST(ShownURLTest, APasswordIsMaskedWhateverTheURLLooksLike) {
  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case c : {
           Case{"https://user:s3cret@jobs.test:8443/v1?x=1",
                "https://user:***@jobs.test:8443/v1?x=1"},
           Case{"https://:s3cret@jobs.test", "https://:***@jobs.test"},
           Case{"http://user:s3/cr@et@jobs.test/", "http://user:***@jobs.test/"},
           Case{"user:s3cret@jobs.test", "user:***@jobs.test"},
           Case{"http://user@jobs.test/", "http://user@jobs.test/"},
           Case{"https://jobs.test/next?to=a:b@c", "https://jobs.test/next?to=a:b@c"},
           Case{"", ""},
       }) {
    EXPECT_EQ(ShownURL(c.url), c.shown) << c.url;
  }
  EXPECT_EQ(ShownURLs("http 503: see \"https://u:pw@a.test/x\" or ftp://v:pw@b.test now"),
            "http 503: see \"https://u:***@a.test/x\" or ftp://v:***@b.test now");
  EXPECT_EQ(URLOrigins("Get \"https://u:pw@jobs.test:8443/worker/next?nodeId=n-1\": refused"),
            "Get \"https://jobs.test:8443\": refused");
}

}  // namespace
}  // namespace corbastrine::httpclient
