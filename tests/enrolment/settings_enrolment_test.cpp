#include "internal/enrolment/settings_enrolment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/config/config_file.h"
#include "internal/config/config_json.h"
#include "tests/support/temp_dir.h"

namespace corbastrine::enrolment {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

const Enrolment kEveryMember{.node_id = "rig-7",
                             .token = "t0k3n",
                             .payout_address = "0xabc",
                             .api_base_url = "https://jobs.example",
                             .cpu_cap = 0.75,
                             .gpu_enabled = true};

TEST(SaveEnrolmentTest, NoFileStartsFromTheDefaults) {
  TempDir dir;
  const std::string path = dir.File("etc/velta/corbastrine/config.json");

  ASSERT_TRUE(SaveEnrolment(path, {.node_id = "rig-7", .cpu_cap = 0.25}));

  config::Config want = config::DefaultConfig();
  want.NodeID = "rig-7";
  want.CPU.Cap = 0.25;
  EXPECT_EQ(config::Load(path), want);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(SaveEnrolmentTest, ChangesOnlyWhatIsGiven) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  config::Config before{.NodeID = "old",
                        .Token = "old-token",
                        .Payout = "old-payout",
                        .CPU = {.Cap = 0.1},
                        .GPU = {.Enabled = false, .Vendor = "NVIDIA", .Model = "RTX 4090"},
                        .API = {.BaseURL = "https://old.example"}};
  ASSERT_TRUE(config::Save(path, before));

  ASSERT_TRUE(SaveEnrolment(path, {.token = "t0k3n", .gpu_enabled = true}));
  config::Config want = before;
  want.Token = "t0k3n";
  want.GPU.Enabled = true;
  EXPECT_EQ(config::Load(path), want);

  // Nothing given: the same file, byte for byte.
  const std::string text = ReadFile(path);
  ASSERT_TRUE(SaveEnrolment(path, {}));
  EXPECT_EQ(ReadFile(path), text);

  ASSERT_TRUE(SaveEnrolment(path, kEveryMember));
  want = config::Config{.NodeID = "rig-7",
                        .Token = "t0k3n",
                        .Payout = "0xabc",
                        .CPU = {.Cap = 0.75},
                        .GPU = {.Enabled = true, .Vendor = "NVIDIA", .Model = "RTX 4090"},
                        .API = {.BaseURL = "https://jobs.example"}};
  EXPECT_EQ(config::Load(path), want);
}

TEST(SaveEnrolmentTest, AFileThatDoesNotLoadIsKept) {
  TempDir dir;
  const std::string path = dir.File("config.json");
  const std::string broken = R"({"node_id": "old", "token": "old-token", "cpu": 5})";
  WriteFile(path, broken);

  const base::Status s = SaveEnrolment(path, kEveryMember);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message, HasSubstr(path));
  EXPECT_THAT(s.error().message, HasSubstr("repair or remove it"));
  EXPECT_THAT(s.error().message, Not(HasSubstr("t0k3n")));
  EXPECT_THAT(s.error().message, Not(HasSubstr("old-token")));
  EXPECT_EQ(ReadFile(path), broken);
}

}  // namespace
}  // namespace corbastrine::enrolment
