// Reading nvidia-smi's "name, memory" line.
#include <charconv>
#include <cstdint>
#include <vector>

#include "internal/hwdetect/hwinfo.h"
#include "internal/text/space.h"

namespace corbastrine::hwdetect {
namespace {

// A whole decimal integer: an optional sign, then ASCII digits only, within
// the 64-bit range.
bool ParseInt64(std::string_view s, std::int64_t& value) {
  std::string_view digits = s;
  // The sign is dropped for the check below, so "-" alone and "+-5" both fail; from_chars by
  // itself would accept the "-5" left of the latter.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  // from_chars takes a '-' itself but not a '+'.
  std::string_view number = s.front() == '-' ? s : digits;
  std::int64_t parsed = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // The number must fill the text: "8192MiB" stops at the M and fails, leaving `value` untouched.
  if (ec != std::errc() || end != number.data() + number.size()) return false;
  value = parsed;
  return true;
}

}  // namespace

GPUInfo ParseGPUList(std::string_view output) {
  GPUInfo gpu;
  std::string_view line = text::TrimSpace(output.substr(0, output.find('\n')));
  // A blank first line means no GPU, even if later lines name one.
  if (line.empty()) return gpu;

  const std::size_t comma = line.find(',');
  gpu.Present = true;
  gpu.Vendor = "nvidia";
  // Without a comma the count is npos, so the whole line becomes the model.
  gpu.Model = std::string(text::TrimSpace(line.substr(0, comma)));
  gpu.VRAMMB = 0;
  if (comma == std::string_view::npos) return gpu;

  std::string_view rest = line.substr(comma + 1);
  std::string_view memory = text::TrimSpace(rest.substr(0, rest.find(',')));
  // From "Some GPU, 8192 MiB" this splits "8192 MiB", and the first field gives 8192; a field that
  // is not a number leaves 0.
  std::vector<std::string_view> fields = text::Fields(memory);
  if (!fields.empty()) {
    std::int64_t mib = 0;
    if (ParseInt64(fields.front(), mib)) gpu.VRAMMB = mib;
  }
  return gpu;
}

}  // namespace corbastrine::hwdetect
