#include "internal/enrolment/install_properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corbastrine::enrolment {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ValidateTest, NothingGivenChangesNothing) {
  const base::Result<Enrolment> e = Validate({});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->Empty());
}

TEST(ValidateTest, GoodValuesBecomeTheSettingsToSave) {
  struct Case {
    InstallProperties given;
    Enrolment want;
  };
  const std::vector<Case> cases = {
      {{.node_id = " \trig-7\n"}, {.node_id = "rig-7"}},
      // U+00A0 and U+3000 are white space too.
      {{.token = "\xC2\xA0tok en\xE3\x80\x80"}, {.token = "tok en"}},
      {{.payout_address = " 0xabc "}, {.payout_address = "0xabc"}},
      // Kept as given, as the control API keeps it.
      {{.api_base_url = "https://jobs.example/base/"},
       {.api_base_url = "https://jobs.example/base/"}},
      {{.api_base_url = "HTTP://127.0.0.1:8080"}, {.api_base_url = "HTTP://127.0.0.1:8080"}},
      {{.cpu_cap = "0.5"}, {.cpu_cap = 0.5}},
      {{.cpu_cap = "1"}, {.cpu_cap = 1.0}},
      {{.cpu_cap = "2.5e-1"}, {.cpu_cap = 0.25}},
      {{.cpu_cap = ".75"}, {.cpu_cap = 0.75}},
      {{.gpu_enabled = "1"}, {.gpu_enabled = true}},
      {{.gpu_enabled = "0"}, {.gpu_enabled = false}},
  };
  for (const Case& c : cases) {
    const base::Result<Enrolment> e = Validate(c.given);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(*e, c.want);
  }
}

TEST(ValidateTest, BadValuesFailNamingTheProperty) {
  struct Case {
    InstallProperties given;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{.node_id = "   "}, "NODE_ID holds only white space"},
      {{.token = "\t"}, "TOKEN holds only white space"},
      {{.payout_address = "\n"}, "PAYOUT_ADDRESS holds only white space"},
      {{.api_base_url = "jobs.example"}, "API_BASE_URL is not an absolute http or https URL"},
      {{.api_base_url = "ftp://jobs.example"}, "API_BASE_URL is not"},
      {{.api_base_url = "https://"}, "API_BASE_URL is not"},
      {{.api_base_url = "/worker"}, "API_BASE_URL is not"},
      {{.api_base_url = " https://jobs.example"}, "API_BASE_URL is not"},
      {{.cpu_cap = "7"}, "CPU_CAP is \"7\", which is not a number in (0, 1]"},
      {{.cpu_cap = "0"}, "CPU_CAP is \"0\""},
      {{.cpu_cap = "-0.5"}, "CPU_CAP is \"-0.5\""},
      {{.cpu_cap = "1.0000001"}, "CPU_CAP is \"1.0000001\""},
      // A decimal comma, as some locales write it.
      {{.cpu_cap = "0,5"}, "CPU_CAP is \"0,5\""},
      {{.cpu_cap = "0.5 "}, "CPU_CAP is \"0.5 \""},
      {{.cpu_cap = "nan"}, "CPU_CAP is \"nan\""},
      {{.cpu_cap = "inf"}, "CPU_CAP is \"inf\""},
      {{.cpu_cap = "0x0.8"}, "CPU_CAP is \"0x0.8\""},
      {{.gpu_enabled = "2"}, "GPU_ENABLED is \"2\", which is neither 1 nor 0"},
      {{.gpu_enabled = "true"}, "GPU_ENABLED is \"true\""},
  };
  for (const Case& c : cases) {
    const base::Result<Enrolment> e = Validate(c.given);
    ASSERT_FALSE(e) << c.says;
    EXPECT_THAT(e.error().message, HasSubstr(c.says));
  }
}

TEST(ValidateTest, EveryBadValueIsNamedAtOnceAndNoSecretIsShown) {
  const base::Result<Enrolment> e = Validate({.node_id = "rig-7",
                                              .token = "s3cret",
                                              .api_base_url = "ftp://user:hunter2@jobs.example",
                                              .cpu_cap = "7",
                                              .gpu_enabled = "2"});
  ASSERT_FALSE(e);
  const std::string& message = e.error().message;
  EXPECT_THAT(message, HasSubstr("API_BASE_URL"));
  EXPECT_THAT(message, HasSubstr("; CPU_CAP"));
  EXPECT_THAT(message, HasSubstr("; GPU_ENABLED"));
  EXPECT_THAT(message, Not(HasSubstr("hunter2")));
  EXPECT_THAT(message, Not(HasSubstr("s3cret")));
}

}  // namespace
}  // namespace corbastrine::enrolment
