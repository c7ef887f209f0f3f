/*
 * Pins the JSON form of the configuration in both directions: the exact text Encode writes and
 * what Decode accepts, ignores or refuses. Decode fills a zero record, Config{}, and not
 * DefaultConfig(), so members absent from the text end up empty rather than "unknown" or 0.5.
 * Round trips tie the two functions together, and the failure cases fix the wording of errors that
 * name the offending member.
 */
#include "internal/config/config_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace corbastrine::config {
namespace {

using ::testing::HasSubstr;

TEST(DefaultConfigTest, HoldsTheDefaults) {
  const Config cfg = DefaultConfig();
  EXPECT_EQ(cfg.NodeID, "");
  EXPECT_EQ(cfg.Token, "");
  EXPECT_EQ(cfg.Payout, "");
  EXPECT_EQ(cfg.CPU.Cap, 0.5);
  EXPECT_FALSE(cfg.GPU.Enabled);
  EXPECT_EQ(cfg.GPU.Vendor, "unknown");
  EXPECT_EQ(cfg.GPU.Model, "unknown");
  EXPECT_EQ(cfg.API.BaseURL, DefaultBaseURL);
  EXPECT_TRUE(DefaultBaseURL.starts_with("https://")) << DefaultBaseURL;
  EXPECT_FALSE(DefaultBaseURL.ends_with("/")) << DefaultBaseURL;
}

// The text ends at the closing brace without a newline. Any change to member order, the two-space
// indentation or a default shows up here.
TEST(EncodeTest, WritesDefaultsByteForByte) {
  base::Result<std::string> text = Encode(DefaultConfig());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, R"({
  "node_id": "",
  "token": "",
  "payout_address": "",
  "cpu": {
    "cap": 0.5
  },
  "gpu": {
    "enabled": false,
    "vendor": "unknown",
    "model": "unknown"
  },
  "api": {
    "base_url": ")" + std::string(DefaultBaseURL) +
                       R"("
  }
})");
}

TEST(EncodeTest, EscapesStringsAndFormatsCap) {
  Config cfg;
  cfg.NodeID = "<node>&\"1\"";
  cfg.Token = "t\u2028k";
  cfg.Payout = "caf\u00E9\n";
  cfg.CPU.Cap = 1;
  cfg.GPU.Enabled = true;
  base::Result<std::string> text = Encode(cfg);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_THAT(*text, HasSubstr(R"("node_id": "\u003cnode\u003e\u0026\"1\"",)"));
  EXPECT_THAT(*text, HasSubstr(R"("token": "t\u2028k",)"));
  EXPECT_THAT(*text, HasSubstr("\"payout_address\": \"caf\u00E9\\n\","));
  EXPECT_THAT(*text, HasSubstr("\"cap\": 1\n"));
  EXPECT_THAT(*text, HasSubstr("\"enabled\": true,"));
}

// JSON has no way to write NaN, so Encode must return an error instead of text that could not be
// read back.
TEST(EncodeTest, NonFiniteCapFails) {
  Config cfg = DefaultConfig();
  cfg.CPU.Cap = std::nan("");
  EXPECT_FALSE(Encode(cfg));
}

TEST(DecodeTest, RoundTrips) {
  Config odd;
  odd.NodeID = "a<b>&c \"q\" \\ \u2028\u2029 \x01 \U0001F600";
  odd.Token = "secret";
  odd.Payout = "\t\r\n\b\f";
  // The sum is 0.30000000000000004, not 0.3, so a writer that cut it to fewer than 17 digits would
  // lose the value.
  odd.CPU.Cap = 0.1 + 0.2;
  odd.GPU = {true, "NVIDIA", "GeForce RTX 4090"};
  odd.API.BaseURL = "http://127.0.0.1:8080";
  Config tiny;
  tiny.CPU.Cap = 1.5e-7;
  // Caps whose shortest text has 16 or 17 digits, or a large exponent, read
  // back exactly only when the text is converted with correct rounding.
  Config eleventh;
  eleventh.CPU.Cap = 1.0 / 11;
  Config huge;
  huge.CPU.Cap = 5.409760742964738e+124;
  Config minus_zero;
  minus_zero.CPU.Cap = -0.0;
  for (const Config& cfg : {DefaultConfig(), Config{}, odd, tiny, eleventh, huge, minus_zero}) {
    base::Result<std::string> text = Encode(cfg);
    ASSERT_TRUE(text) << text.error().message;
    base::Result<Config> back = Decode(*text);
    ASSERT_TRUE(back) << back.error().message << "\n" << *text;
    EXPECT_EQ(*back, cfg) << *text;
    // Equal records may still differ in the sign of a zero.
    EXPECT_EQ(Encode(*back).value_or(""), *text);
  }
}

TEST(DecodeTest, ReadRules) {
  struct Case {
    std::string text;
    std::function<void(Config&)> want;  // applied to the zero record
  };
  const auto zero = [](Config&) {};
  const std::vector<Case> cases = {
      {"{}", zero},
      {"null", zero},
      {" \r\n\t{ } \n", zero},
      {R"({"node_id":"n1","token":"t","payout_address":"p","cpu":{"cap":0.75},
          "gpu":{"enabled":true,"vendor":"v","model":"m"},"api":{"base_url":"u"}})",
       [](Config& c) {
         // Filled by position, so this line depends on the order in which Config and its nested
         // records declare their members.
         c = {"n1", "t", "p", {0.75}, {true, "v", "m"}, {"u"}};
       }},
      // Names: exact first, else any ASCII case; later members win.
      {R"({"NODE_ID":"a","Cpu":{"CAP":1},"gPu":{"Enabled":true},"API":{"Base_URL":"b"}})",
       [](Config& c) {
         c.NodeID = "a";
         c.CPU.Cap = 1;
         c.GPU.Enabled = true;
         c.API.BaseURL = "b";
       }},
      {R"({"node_id":"exact","Node_ID":"folded"})", [](Config& c) { c.NodeID = "folded"; }},
      {R"({"Node_ID":"folded","node_id":"exact"})", [](Config& c) { c.NodeID = "exact"; }},
      {R"({"node_id":"first","node_id":"last"})", [](Config& c) { c.NodeID = "last"; }},
      {R"({"nodeid":"x","node id":"y"})", zero},
      // Null leaves a member as it was, including one set earlier.
      {R"({"node_id":"kept","NODE_ID":null,"cpu":null,"gpu":{"model":null}})",
       [](Config& c) { c.NodeID = "kept"; }},
      // Unknown members are ignored whatever they hold.
      {R"({"extra":[1,{"x":true}],"gpu":{"memory":"3GB","vendor":"v"}})",
       [](Config& c) { c.GPU.Vendor = "v"; }},
      // Every JSON number reads as a double.
      {R"({"cpu":{"cap":-3}})", [](Config& c) { c.CPU.Cap = -3; }},
      {R"({"cpu":{"cap":18446744073709551615}})",
       [](Config& c) { c.CPU.Cap = 18446744073709551615.0; }},
      {R"({"cpu":{"cap":2.5e-1}})", [](Config& c) { c.CPU.Cap = 0.25; }},
      // Escapes in the file.
      {R"({"node_id":"a\u003cb\n\ud83d\ude00"})", [](Config& c) { c.NodeID = "a<b\n\U0001F600"; }},
  };
  for (const Case& c : cases) {
    Config want;
    // `want` starts as the zero record, so each case also checks that the members it does not
    // mention stay untouched.
    c.want(want);
    base::Result<Config> got = Decode(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, want) << c.text;
  }
}

TEST(DecodeTest, Failures) {
  struct Case {
    std::string text;
    std::string message;  // part of the error text
  };
  // An empty message accepts any error text, which leaves the parser's own wording free. Where a
  // path is given it uses the canonical lower-case name even if the file spelled it otherwise:
  // "CPU":[] is reported as "cpu: ...". The largest double is about 1.8e308, so 1e400 and -1e999
  // are refused, the latter even inside a member that would otherwise be ignored.
  const std::vector<Case> cases = {
      {"", ""},
      {" \n ", ""},
      {"{", ""},
      {"{} x", ""},
      {"{}{}", ""},
      {"null null", ""},
      {R"({"node_id":"a",})", ""},
      {"{/* note */}", ""},
      {"[]", "expected an object, not an array"},
      {"\"config\"", "expected an object, not a string"},
      {"0.5", "expected an object, not a number"},
      {R"({"cpu":1})", "cpu: expected an object, not a number"},
      {R"({"CPU":[]})", "cpu: expected an object, not an array"},
      {R"({"cpu":{"cap":"0.5"}})", "cpu.cap: expected a number, not a string"},
      {R"({"cpu":{"cap":true}})", "cpu.cap: expected a number, not a boolean"},
      {R"({"gpu":{"enabled":"true"}})", "gpu.enabled: expected true or false, not a string"},
      {R"({"gpu":{"enabled":1}})", "gpu.enabled: expected true or false, not a number"},
      {R"({"node_id":5})", "node_id: expected a string, not a number"},
      {R"({"token":false})", "token: expected a string, not a boolean"},
      {R"({"api":{"base_url":{}}})", "api.base_url: expected a string, not an object"},
      // Numbers beyond the double range fail wherever they stand.
      {R"({"cpu":{"cap":1e400}})", "out of range"},
      {R"({"ignored":[0,-1e999]})", "out of range"},
  };
  for (const Case& c : cases) {
    base::Result<Config> got = Decode(c.text);
    ASSERT_FALSE(got) << c.text;
    // HasSubstr("") matches an empty string too, so this line is what demands a message in the
    // cases that name none.
    EXPECT_FALSE(got.error().message.empty()) << c.text;
    EXPECT_THAT(got.error().message, HasSubstr(c.message)) << c.text;
  }
}

TEST(DecodeTest, InvalidUTF8LoadsAndIsWrittenBackAsReplacement) {
  // The z also ends the \xC0 escape: a hex digit in its place would be taken as part of the
  // escape.
  base::Result<Config> cfg = Decode("{\"node_id\":\"a\xFF\xC0z\"}");
  ASSERT_TRUE(cfg) << cfg.error().message;
  base::Result<std::string> text = Encode(*cfg);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr(R"("node_id": "a\ufffd\ufffdz",)"));
}

}  // namespace
}  // namespace corbastrine::config
