// The settings an installer is given for a new or re-enrolled node (the
// Windows installer's public properties NODE_ID, TOKEN, PAYOUT_ADDRESS,
// API_BASE_URL, CPU_CAP and GPU_ENABLED), and the rules they must meet
// before anything is installed. A property left empty was not given and
// changes nothing: an installer cannot tell an empty value from a missing
// one.
//
// Example:
//   InstallProperties given{.cpu_cap = "0.75", .gpu_enabled = "1"};
//   base::Result<Enrolment> e = Validate(given);   // e->cpu_cap == 0.75
//   Validate({.cpu_cap = "7"}).error().message
//   // "CPU_CAP is \"7\", which is not a number in (0, 1] ..."
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace corbastrine::enrolment {

// The properties as the installer holds them, as text.
struct InstallProperties {
  std::string node_id{};
  std::string token{};
  std::string payout_address{};
  std::string api_base_url{};
  std::string cpu_cap{};
  std::string gpu_enabled{};
  bool operator==(const InstallProperties&) const = default;
};

// Each property's name and its member, so that reading them from an
// installer and carrying them to the step that saves them name each one
// once.
struct PropertyField {
  std::string_view name;
  std::string InstallProperties::*member;
  // True for a value that no log may show: the token, and the base URL,
  // which may hold a password.
  bool secret;
};
inline constexpr PropertyField kPropertyFields[] = {
    {"NODE_ID", &InstallProperties::node_id, false},
    {"TOKEN", &InstallProperties::token, true},
    {"PAYOUT_ADDRESS", &InstallProperties::payout_address, false},
    {"API_BASE_URL", &InstallProperties::api_base_url, true},
    {"CPU_CAP", &InstallProperties::cpu_cap, false},
    {"GPU_ENABLED", &InstallProperties::gpu_enabled, false},
};

// The settings to change, each as it will be saved; an absent member is left
// as the settings file has it.
struct Enrolment {
  std::optional<std::string> node_id{};         // without surrounding white space
  std::optional<std::string> token{};           // likewise
  std::optional<std::string> payout_address{};  // likewise
  std::optional<std::string> api_base_url{};    // verbatim
  std::optional<double> cpu_cap{};              // in (0, 1]
  std::optional<bool> gpu_enabled{};
  bool Empty() const;
  bool operator==(const Enrolment&) const = default;
};

// The changes the given properties ask for, by the rules the control API
// keeps for the same settings, made strict: a value the agent would ignore
// fails here, since an installer that quietly dropped it would install a
// node that is not what was asked. Fails with one sentence per bad property
// (joined by "; "), naming the property and what it must be; the values
// of the token and of the base URL (which may hold a password) are never in
// it.
//
// - NODE_ID, TOKEN, PAYOUT_ADDRESS: trimmed of white space; a value of
//   white space alone fails.
// - API_BASE_URL: an absolute http or https URL naming a host, kept as given.
// - CPU_CAP: a decimal number in (0, 1], with a point (0.5, 1, 2.5e-1).
// - GPU_ENABLED: 1 or 0.
[[nodiscard]] base::Result<Enrolment> Validate(const InstallProperties& given);

}  // namespace corbastrine::enrolment
