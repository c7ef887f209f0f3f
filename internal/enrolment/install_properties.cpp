#include "internal/enrolment/install_properties.h"

#include <charconv>
#include <string>
#include <vector>

#include "internal/config/config_changes.h"

namespace corbastrine::enrolment {
namespace {

// A trimmed text property, or a complaint about one that is all space.
std::optional<std::string> TrimmedText(std::string_view name, const std::string& value,
                                       std::vector<std::string>& problems) {
  if (value.empty()) return std::nullopt;
  std::string trimmed = config::TrimmedText(value);
  if (trimmed.empty()) {
    problems.push_back(std::string(name) + " holds only white space");
    return std::nullopt;
  }
  return trimmed;
}

// A CPU share written as a decimal number, whatever the machine's locale.
std::optional<double> ParseShare(const std::string& value) {
  double share = 0;
  const char* end = value.data() + value.size();
  const auto [stop, ec] = std::from_chars(value.data(), end, share, std::chars_format::general);
  if (ec != std::errc() || stop != end || !config::CPUCapAllowed(share)) return std::nullopt;
  return share;
}

}  // namespace

bool Enrolment::Empty() const { return *this == Enrolment{}; }

base::Result<Enrolment> Validate(const InstallProperties& given) {
  std::vector<std::string> problems;
  Enrolment e;
  e.node_id = TrimmedText("NODE_ID", given.node_id, problems);
  e.token = TrimmedText("TOKEN", given.token, problems);
  e.payout_address = TrimmedText("PAYOUT_ADDRESS", given.payout_address, problems);

  if (!given.api_base_url.empty()) {
    if (config::BaseURLAllowed(given.api_base_url, config::Strictness::kStrict)) {
      e.api_base_url = given.api_base_url;
    } else {
      // Not shown: the text may hold a password that no parser could find.
      problems.push_back("API_BASE_URL is not an absolute http or https URL naming a host");
    }
  }
  if (!given.cpu_cap.empty()) {
    e.cpu_cap = ParseShare(given.cpu_cap);
    if (!e.cpu_cap) {
      problems.push_back("CPU_CAP is \"" + given.cpu_cap +
                         "\", which is not a number in (0, 1] (the share of the CPU offered, "
                         "written with a point, such as 0.5)");
    }
  }
  if (given.gpu_enabled == "1") {
    e.gpu_enabled = true;
  } else if (given.gpu_enabled == "0") {
    e.gpu_enabled = false;
  } else if (!given.gpu_enabled.empty()) {
    problems.push_back("GPU_ENABLED is \"" + given.gpu_enabled + "\", which is neither 1 nor 0");
  }

  if (problems.empty()) return e;
  std::string message;
  for (const std::string& p : problems) {
    if (!message.empty()) message += "; ";
    message += p;
  }
  return base::Fail(std::move(message));
}

}  // namespace corbastrine::enrolment
