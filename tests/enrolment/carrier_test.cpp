#include "internal/enrolment/carrier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace corbastrine::enrolment {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(CarrierTest, CarriesAnyCharacterAPropertyMayHold) {
  const Carrier c{.properties = {.node_id = "rig \"7\"; <b>&\\",
                                 .token = "line\none\ttab\xE2\x80\xA8",
                                 .payout_address = "caf\xC3\xA9",
                                 .api_base_url = "https://u:p%40ss@jobs.example/a?b=c;d",
                                 .cpu_cap = "0.25",
                                 .gpu_enabled = "1"},
                  .owner_sid = "S-1-5-80-1-2-3-4-5"};
  const base::Result<Carrier> back = DecodeCarrier(EncodeCarrier(c));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, c);
}

TEST(CarrierTest, LeavesOutWhatWasNotGiven) {
  const std::string text =
      EncodeCarrier({.properties = {.cpu_cap = "0.5"}, .owner_sid = "S-1-5-18"});
  EXPECT_THAT(text, HasSubstr("\"CPU_CAP\""));
  EXPECT_THAT(text, Not(HasSubstr("TOKEN")));
  EXPECT_THAT(text, Not(HasSubstr("NODE_ID")));
  const base::Result<Carrier> back = DecodeCarrier(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->properties.token, "");
}

TEST(CarrierTest, RefusesAnythingElseWithoutQuotingIt) {
  for (const std::string text :
       {"", "TOKEN=s3cret", "[\"s3cret\"]", R"({"TOKEN": 5})", R"({"TOKEN": "s3cret")"}) {
    const base::Result<Carrier> c = DecodeCarrier(text);
    ASSERT_FALSE(c) << text;
    EXPECT_THAT(c.error().message, Not(HasSubstr("s3cret"))) << text;
  }
}

}  // namespace
}  // namespace corbastrine::enrolment
