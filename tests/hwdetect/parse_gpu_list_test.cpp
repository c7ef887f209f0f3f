/*
 * ParseGPUList is tried on text alone, with no tool run. A table pairs output with the GPUInfo
 * wanted from it, covering blank lines, odd spacing, and memory columns that do not hold a usable
 * number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/hwdetect/hwinfo.h"

namespace corbastrine::hwdetect {
namespace {

GPUInfo Nvidia(std::string model, std::int64_t vram_mb) {
  return GPUInfo{.Present = true, .Vendor = "nvidia", .Model = std::move(model), .VRAMMB = vram_mb};
}

// Only the text before the first newline counts, so a blank first line means no GPU even if the
// second names one. The memory is the first word of the second column and must be a whole decimal
// number: "4096 MiB" gives 4096, but "4096MiB" is a single word and gives 0. A number outside 64
// bits also gives 0 rather than the nearest limit, and the GPU is still present.
TEST(ParseGPUListTest, ReadsTheFirstLine) {
  struct Case {
    std::string output;
    GPUInfo want;
  };
  const std::vector<Case> cases = {
      // Nothing reported.
      {"", GPUInfo{}},
      {"\n", GPUInfo{}},
      {" \t\r\nTesla T4, 15360 MiB\n", GPUInfo{}},
      // Name and memory.
      {"NVIDIA GeForce RTX 3090, 24576 MiB\n", Nvidia("NVIDIA GeForce RTX 3090", 24576)},
      {"Tesla T4, 15360 MiB\r\n", Nvidia("Tesla T4", 15360)},
      {"A100, 40960 MiB\nTesla T4, 15360 MiB\n", Nvidia("A100", 40960)},
      {"Tesla T4\r\n", Nvidia("Tesla T4", 0)},
      {", 4096 MiB", Nvidia("", 4096)},
      {"\u00a0A100\u3000,\u2003\u200a40960\u00a0MiB\u2029", Nvidia("A100", 40960)},
      {"A100, 40960 MiB, 9999", Nvidia("A100", 40960)},
      // The memory column when it is not a plain number.
      {"Tesla T4, [N/A]", Nvidia("Tesla T4", 0)},
      {"Tesla T4, N/A", Nvidia("Tesla T4", 0)},
      {"Tesla T4,", Nvidia("Tesla T4", 0)},
      {"Tesla T4,  \t ,4096", Nvidia("Tesla T4", 0)},
      {"Tesla T4, 4096MiB", Nvidia("Tesla T4", 0)},
      {"Tesla T4, 5x", Nvidia("Tesla T4", 0)},
      {"Tesla T4, 0x10", Nvidia("Tesla T4", 0)},
      {"Tesla T4, 4096.5 MiB", Nvidia("Tesla T4", 0)},
      {"Tesla T4, \u0661\u0662 MiB", Nvidia("Tesla T4", 0)},
      // Signs and the 64-bit range.
      {"Tesla T4, +4096 MiB", Nvidia("Tesla T4", 4096)},
      {"Tesla T4, -1 MiB", Nvidia("Tesla T4", -1)},
      {"Tesla T4, +", Nvidia("Tesla T4", 0)},
      {"Tesla T4, -", Nvidia("Tesla T4", 0)},
      {"Tesla T4, +-5", Nvidia("Tesla T4", 0)},
      {"Tesla T4, -+5", Nvidia("Tesla T4", 0)},
      {"Tesla T4, 9223372036854775807", Nvidia("Tesla T4", INT64_MAX)},
      {"Tesla T4, -9223372036854775808", Nvidia("Tesla T4", INT64_MIN)},
      {"Tesla T4, 9223372036854775808", Nvidia("Tesla T4", 0)},
      {"Tesla T4, 99999999999999999999 MiB", Nvidia("Tesla T4", 0)},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, so rows that differ only in whitespace can be told
    // apart in a failure.
    SCOPED_TRACE(testing::PrintToString(c.output));
    GPUInfo got = ParseGPUList(c.output);
    EXPECT_EQ(got.Present, c.want.Present);
    EXPECT_EQ(got.Vendor, c.want.Vendor);
    EXPECT_EQ(got.Model, c.want.Model);
    EXPECT_EQ(got.VRAMMB, c.want.VRAMMB);
  }
}

}  // namespace
}  // namespace corbastrine::hwdetect
